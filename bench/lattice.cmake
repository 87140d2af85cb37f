quorvel_bench(lattice_walk_bench
  SOURCES lattice_walk_bench.cc
  DEPS quorvel_lattice)
quorvel_bench(lattice_connect_bench
  SOURCES lattice_connect_bench.cc
  DEPS quorvel_lattice)
