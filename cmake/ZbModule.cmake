# Every source folder is built the same way, so adding a class never means
# editing a build file:
#   - each .cpp that is not a test, a fuzz target or main.cpp goes into the
#     folder's static library;
#   - each <File>_test.cpp is its own GoogleTest program;
#   - each <File>_fuzz.cpp is a libFuzzer entry point: its seed corpus in
#     tests/corpus/<File>/ is replayed as a test, and a real fuzzer binary is
#     built when ZB_FUZZ is on.

set(ZB_CORPUS_ROOT ${CMAKE_SOURCE_DIR}/tests/corpus)

function(zb_collect_sources out_lib out_tests out_fuzz)
  set(dirs ${ARGN})
  set(lib "")
  set(tests "")
  set(fuzz "")
  foreach(dir IN LISTS dirs)
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp)
    foreach(f IN LISTS found)
      if(f MATCHES "_test\\.cpp$")
        list(APPEND tests ${f})
      elseif(f MATCHES "_fuzz\\.cpp$")
        list(APPEND fuzz ${f})
      elseif(NOT f MATCHES "/main\\.cpp$")
        list(APPEND lib ${f})
      endif()
    endforeach()
  endforeach()
  set(${out_lib} ${lib} PARENT_SCOPE)
  set(${out_tests} ${tests} PARENT_SCOPE)
  set(${out_fuzz} ${fuzz} PARENT_SCOPE)
endfunction()

# zb_tests(<library> <test files...>): one test program per file.
function(zb_tests lib)
  foreach(t IN LISTS ARGN)
    get_filename_component(name ${t} NAME_WE)
    add_executable(${name} ${t})
    target_link_libraries(${name} PRIVATE ${lib} zb_test_main GTest::gmock)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 300)
  endforeach()
endfunction()

# zb_fuzz_targets(<library> <fuzz files...>)
function(zb_fuzz_targets lib)
  foreach(f IN LISTS ARGN)
    get_filename_component(name ${f} NAME_WE)
    add_executable(${name}_replay ${f})
    target_link_libraries(${name}_replay PRIVATE ${lib} zb_fuzz_replay_main)
    add_test(NAME ${name}_corpus COMMAND ${name}_replay ${ZB_CORPUS_ROOT}/${name})
    set_tests_properties(${name}_corpus PROPERTIES LABELS fuzz TIMEOUT 300)
    if(ZB_FUZZ)
      add_executable(${name} ${f})
      target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
      target_link_options(${name} PRIVATE -fsanitize=fuzzer)
      target_link_libraries(${name} PRIVATE ${lib})
    endif()
  endforeach()
endfunction()

# zb_include_view(<out> <target> <root> <folders...>): a folder in the build
# tree that shows only `folders` under their names below `root`
# ("storage/sql/Connection.h"), each a link to the source folder. A library
# that uses this view as its include folder hands its own headers, and no
# others, to whoever links it; so a header of a library that is not linked
# (an include upward or across the layers) is not found and the build stops.
function(zb_include_view out target root)
  set(view ${CMAKE_BINARY_DIR}/include/${target})
  foreach(dir IN LISTS ARGN)
    file(RELATIVE_PATH name ${root} ${dir})
    get_filename_component(parent ${view}/${name} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${dir} ${view}/${name} SYMBOLIC)
  endforeach()
  set(${out} ${view} PARENT_SCOPE)
endfunction()

# zb_library(<target> DIRS <folders...> INCLUDE <root> DEPS <libraries...>)
# DEPS names exactly the libraries whose headers the folder's code includes
# (and the outside packages it uses): the include view makes every other
# program or platform header unreachable.
function(zb_library target)
  cmake_parse_arguments(ZB "" "INCLUDE" "DIRS;DEPS" ${ARGN})
  zb_collect_sources(lib tests fuzz ${ZB_DIRS})
  zb_include_view(view ${target} ${ZB_INCLUDE} ${ZB_DIRS})
  if(lib)
    add_library(${target} STATIC ${lib})
    target_include_directories(${target} PUBLIC ${view})
    target_link_libraries(${target} PUBLIC ${ZB_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${view})
    target_link_libraries(${target} INTERFACE ${ZB_DEPS})
  endif()
  zb_tests(${target} ${tests})
  zb_fuzz_targets(${target} ${fuzz})
endfunction()
