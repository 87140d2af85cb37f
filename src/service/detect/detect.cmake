# The detector: lattice chains from the model store, and judging one text.
quorvel_library(detect
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/detect.cc
  DEPS quorvel_base quorvel_enzyme quorvel_grammar quorvel_probe quorvel_lattice quorvel_mindsicle quorvel_memory)
