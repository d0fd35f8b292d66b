# The fuzz targets, shared by the libFuzzer build (fuzz/CMakeLists.txt) and the replay of their
# seed corpora in the normal build (tests/CMakeLists.txt). Each target links the code it tests
# as the named library parts; in the fuzz preset every part is built with libFuzzer's coverage
# instrumentation (-fsanitize=fuzzer-no-link).
#
# VELA_FUZZ_TARGETS names the targets for this system; vela_add_fuzz_target(NAME MODE) adds
# vela_fuzz_<NAME> (MODE LIBFUZZER) or vela_fuzz_replay_<NAME> (MODE REPLAY), whose seed corpus
# is fuzz/corpus/<NAME>/.

set(VELA_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})

# Each target's source and the library that holds the code under test.
set(VELA_FUZZ_event_message EventMessageFuzz.cpp velacore_static)
set(VELA_FUZZ_command_line CommandLineFuzz.cpp velacore_static)
set(VELA_FUZZ_reg_file RegFileFuzz.cpp velacore_static)
# The tools' reading of a reply needs no library: its sources are compiled into the target.
set(VELA_FUZZ_reply_check ReplyCheckFuzz.cpp velacore_static)
set(VELA_FUZZ_TARGETS event_message command_line reg_file application_version reply_check)
if(WIN32)
  # The version parser is exported from the SDK's DLL.
  set(VELA_FUZZ_application_version ApplicationVersionFuzz.cpp velacoresdk)
else()
  set(VELA_FUZZ_application_version ApplicationVersionFuzz.cpp velacoresdk_static)
  # The POSIX backend's frame reader; Windows pipes keep message boundaries themselves.
  set(VELA_FUZZ_frame_reader FrameReaderFuzz.cpp velacore_static)
  list(APPEND VELA_FUZZ_TARGETS frame_reader)
endif()

function(vela_add_fuzz_target name mode)
  list(GET VELA_FUZZ_${name} 0 source)
  list(GET VELA_FUZZ_${name} 1 code)
  if(mode STREQUAL "LIBFUZZER")
    set(target vela_fuzz_${name})
    add_executable(${target} ${VELA_FUZZ_DIR}/${source})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  else()
    set(target vela_fuzz_replay_${name})
    add_executable(${target} ${VELA_FUZZ_DIR}/${source} ${VELA_FUZZ_DIR}/Replay.cpp)
    add_test(NAME FuzzCorpus.${name} COMMAND ${target} ${VELA_FUZZ_DIR}/corpus/${name})
    set_tests_properties(FuzzCorpus.${name} PROPERTIES LABELS unit TIMEOUT 120)
  endif()
  target_link_libraries(${target} PRIVATE ${code} velacoresdk_warnings)
  if(name STREQUAL "event_message" OR name STREQUAL "reply_check")
    # The JSON library is the oracle, in these targets only.
    find_package(nlohmann_json 3 REQUIRED CONFIG)
    target_link_libraries(${target} PRIVATE nlohmann_json::nlohmann_json)
  endif()
  if(name STREQUAL "reply_check")
    target_sources(${target} PRIVATE ${VELA_FUZZ_DIR}/../tools/common/Json.cpp
                                     ${VELA_FUZZ_DIR}/../tools/common/JsonScanner.cpp)
    target_include_directories(${target} PRIVATE ${VELA_FUZZ_DIR}/../tools/common)
  endif()
endfunction()
