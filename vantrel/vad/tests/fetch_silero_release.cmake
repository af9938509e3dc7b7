# Fetches the makers' silero-vad 6.3 wheel with pip and takes its TorchScript file out of it.
#   cmake -DDESTINATION=<folder> -P fetch_silero_release.cmake
set(release ${DESTINATION}/silero_vad/data/silero_vad.jit)
if(EXISTS ${release})
  return()
endif()
find_program(PYTHON NAMES python3 REQUIRED)
file(MAKE_DIRECTORY ${DESTINATION}/wheel)
execute_process(
  COMMAND ${PYTHON} -m pip download --quiet --no-deps --only-binary=:all: --dest ${DESTINATION}/wheel silero-vad==6.3
  RESULT_VARIABLE fetched)
if(NOT fetched EQUAL 0)
  message(FATAL_ERROR "pip could not fetch silero-vad 6.3")
endif()
file(GLOB wheel ${DESTINATION}/wheel/silero_vad-6.3-*.whl)
if(NOT wheel)
  message(FATAL_ERROR "pip fetched no silero-vad 6.3 wheel")
endif()
file(ARCHIVE_EXTRACT INPUT ${wheel} DESTINATION ${DESTINATION} PATTERNS silero_vad/data/silero_vad.jit)
if(NOT EXISTS ${release})
  message(FATAL_ERROR "the silero-vad 6.3 wheel holds no silero_vad/data/silero_vad.jit")
endif()
