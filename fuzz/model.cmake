# Fuzz targets of the model side: the documents a model store holds, the text
# digest and nucleation.
quorvel_fuzz_target(mindsicle SOURCES ${CMAKE_CURRENT_LIST_DIR}/mindsicle.cc
                    DEPS quorvel_mindsicle quorvel_spore quorvel_lattice quorvel_grammar)
quorvel_fuzz_target(spore SOURCES ${CMAKE_CURRENT_LIST_DIR}/spore.cc DEPS quorvel_spore)
quorvel_fuzz_target(digest SOURCES ${CMAKE_CURRENT_LIST_DIR}/digest.cc DEPS quorvel_enzyme)
quorvel_fuzz_target(nucleate SOURCES ${CMAKE_CURRENT_LIST_DIR}/nucleate.cc DEPS quorvel_spore quorvel_lattice quorvel_grammar)
quorvel_fuzz_target(evidence SOURCES ${CMAKE_CURRENT_LIST_DIR}/evidence.cc DEPS quorvel_evidence)
