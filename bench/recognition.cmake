quorvel_bench(recognition_bench
  SOURCES recognition_bench.cc
  DEPS quorvel_service_metrics quorvel_detect quorvel_spore quorvel_grammar quorvel_probe)
