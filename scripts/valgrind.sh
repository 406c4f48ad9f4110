#!/usr/bin/env bash
# The valgrind stage of scripts/check-memory.sh alone: a plain build of the
# module, then tests/test_cut.py, test_loading.py, test_pickling.py,
# test_segmenter.py, test_threads.py, test_regressions.py, test_batch.py (but
# its property tests, its check of every listed character and its threads
# over a changing mapping, which valgrind's one thread at a time makes last
# for minutes; the sanitizer build runs them), test_compiled.py,
# test_user_words.py (but its property tests), test_index_check.py (its
# forged files of the small index; the large one's are the sanitizer
# build's) and a replay of the fuzzing seeds, each under
#
#   PYTHONMALLOC=malloc valgrind --tool=memcheck --error-exitcode=99 \
#     --leak-check=no --num-callers=40 python ...
#
# on pyenv's 3.7.16. Fails on any invalid read or write or use of
# uninitialised memory; the logs are in build/memcheck/plain/. With
# KAVRO_VALGRIND_TRACK_ORIGINS=yes memcheck also tells where an uninitialised
# value came from.
exec "$(dirname "$0")/check-memory.sh" valgrind
