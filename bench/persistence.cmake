quorvel_bench(persistence_bench
  SOURCES persistence_bench.cc
  DEPS quorvel_memory quorvel_mindsicle quorvel_spore quorvel_grammar)
