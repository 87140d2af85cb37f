# Fuzz targets of the training side: the corpus reader, which takes the bytes
# of any file or standard input.
quorvel_fuzz_target(corpus_reader SOURCES ${CMAKE_CURRENT_LIST_DIR}/corpus_reader.cc DEPS quorvel_train)
