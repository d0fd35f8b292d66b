# The fuzz targets, shared by the libFuzzer build (fuzz/CMakeLists.txt) and the replay of their
# seed corpora in the normal build (tests/CMakeLists.txt). Each target compiles the code it
# tests into itself, so that libFuzzer's coverage instrumentation reaches that code.
#
# vela_fuzz_targets(OUT) sets OUT to the targets whose code under test is in the tree.
# vela_add_fuzz_target(NAME MODE) adds vela_fuzz_<NAME> (MODE LIBFUZZER) or
# vela_fuzz_replay_<NAME> (MODE REPLAY); fuzz/corpus/<NAME>/ is its seed corpus.

set(VELA_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})

# Target name, its source, and the file whose presence means the code under test is built.
set(VELA_FUZZ_frame_reader FrameReaderFuzz.cpp platform/posix/PosixPipe.cpp)
set(VELA_FUZZ_event_message EventMessageFuzz.cpp platform/common/EventMessage.cpp)
set(VELA_FUZZ_application_version ApplicationVersionFuzz.cpp src/core/ApplicationVersion.cpp)
set(VELA_FUZZ_command_line CommandLineFuzz.cpp platform/common/CommandLine.cpp)
set(VELA_FUZZ_reg_file RegFileFuzz.cpp platform/common/RegFile.cpp)
set(VELA_FUZZ_ALL frame_reader event_message application_version command_line reg_file)

function(vela_fuzz_targets out)
  set(found)
  foreach(name ${VELA_FUZZ_ALL})
    list(GET VELA_FUZZ_${name} 0 source)
    list(GET VELA_FUZZ_${name} 1 code)
    if(code MATCHES "/posix/" AND NOT VELA_BACKEND STREQUAL "posix")
      # Code of the POSIX backend: nothing to test on another one.
    elseif(EXISTS ${VELA_FUZZ_DIR}/${source} AND EXISTS ${PROJECT_SOURCE_DIR}/${code})
      list(APPEND found ${name})
    else()
      message(STATUS "fuzz target ${name}: ${code} is not in the tree yet, not built")
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The platform library and the SDK's value types as one static library per mode, built with
# that mode's flags.
function(vela_fuzz_code_library mode)
  set(library vela_fuzz_code_${mode})
  if(TARGET ${library})
    return()
  endif()
  set(sdk_sources)
  if(EXISTS ${PROJECT_SOURCE_DIR}/src/core/ApplicationVersion.cpp)
    list(APPEND sdk_sources ${PROJECT_SOURCE_DIR}/src/core/ApplicationVersion.cpp)
  endif()
  add_library(${library} STATIC ${VELACORE_COMMON_SOURCES} ${VELACORE_BACKEND_SOURCES}
                                ${sdk_sources})
  target_include_directories(${library} PUBLIC ${VELACORE_INCLUDE_DIR} ${VELASDK_INCLUDE_DIR}
                                               ${VELACORE_PRIVATE_DIR})
  target_compile_definitions(${library} PUBLIC VELACORE_STATIC VELACORESDK_STATIC)
  find_package(Threads REQUIRED)
  target_link_libraries(${library} PUBLIC Threads::Threads PRIVATE vela_warnings)
  if(mode STREQUAL "LIBFUZZER")
    target_compile_options(${library} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

function(vela_add_fuzz_target name mode)
  list(GET VELA_FUZZ_${name} 0 source)
  vela_fuzz_code_library(${mode})
  if(mode STREQUAL "LIBFUZZER")
    set(target vela_fuzz_${name})
    add_executable(${target} ${VELA_FUZZ_DIR}/${source})
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  else()
    set(target vela_fuzz_replay_${name})
    add_executable(${target} ${VELA_FUZZ_DIR}/${source} ${VELA_FUZZ_DIR}/Replay.cpp)
    add_test(NAME FuzzCorpus.${name} COMMAND ${target} ${VELA_FUZZ_DIR}/corpus/${name})
    set_tests_properties(FuzzCorpus.${name} PROPERTIES LABELS unit TIMEOUT 120)
  endif()
  target_link_libraries(${target} PRIVATE vela_fuzz_code_${mode} vela_warnings)
  if(name STREQUAL "event_message")
    # The JSON library is the decoder's oracle, in this target only.
    find_package(nlohmann_json 3 REQUIRED CONFIG)
    target_link_libraries(${target} PRIVATE nlohmann_json::nlohmann_json)
  endif()
endfunction()
