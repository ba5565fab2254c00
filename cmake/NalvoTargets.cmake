# Shared target helpers. Every library and test of the project goes through these so that
# warnings, sanitizers and precompiled headers stay the same everywhere.

add_library(nalvo_options INTERFACE)
if(MSVC)
  target_compile_options(nalvo_options INTERFACE /W4)
else()
  target_compile_options(nalvo_options INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
endif()
# GCC 12 warns -Wrestrict inside libstdc++'s own string code wherever an optimised build inlines
# `"literal" + std::string&&` (GCC bug 105651, fixed in GCC 13). Only the tests and benchmarks
# build strings that way; their optimised builds would otherwise print dozens of these.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(nalvo_options INTERFACE
    $<$<AND:$<NOT:$<CONFIG:Debug>>,$<BOOL:$<TARGET_PROPERTY:NALVO_TEST_CODE>>>:-Wno-restrict>)
endif()
if(NALVO_SANITIZE)
  # Test programs' own files (NALVO_TEST_CODE) get AddressSanitizer only: the undefined-behaviour
  # checks of the code under test stay, and the tests' large bodies of assertions compile about
  # a third faster without them.
  target_compile_options(nalvo_options INTERFACE -fsanitize=address -fno-omit-frame-pointer
    $<$<NOT:$<BOOL:$<TARGET_PROPERTY:NALVO_TEST_CODE>>>:-fsanitize=undefined -fno-sanitize-recover=undefined>)
  target_link_options(nalvo_options INTERFACE -fsanitize=address,undefined)
endif()

# The sanitised test executables are several hundred megabytes each; the default linker
# spends most of a cold build's link time on them. lld links the same output about four
# times faster.
if(NOT MSVC AND NOT WIN32)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=lld" NALVO_HAVE_LLD)
  if(NALVO_HAVE_LLD)
    target_link_options(nalvo_options INTERFACE -fuse-ld=lld)
  endif()
endif()

# The areas' static libraries are thin archives: they name their objects instead of holding a
# copy, so an edit in one file rewrites a small index, not a copy of the whole area (the features
# area alone was several hundred megabytes of sanitised objects). They are read only inside this
# tree; nothing installs them.
if(NOT WIN32 AND NOT MSVC)
  foreach(lang C CXX)
    set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
    set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
  endforeach()
endif()

# nalvo_area(<target> <folder> [DEPS ...])
# A static library made of every .cpp below <folder> (not recursing into sub-folders that
# are areas of their own is the caller's concern: pass NO_RECURSE). An empty folder gives an
# INTERFACE library so that later code can land without touching the build.
function(nalvo_area target folder)
  cmake_parse_arguments(A "NO_RECURSE" "" "DEPS;PCH" ${ARGN})
  if(A_NO_RECURSE)
    file(GLOB sources CONFIGURE_DEPENDS "${folder}/*.cpp" "${folder}/*.h")
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${folder}/*.cpp" "${folder}/*.h")
  endif()
  set(has_cpp FALSE)
  foreach(s IN LISTS sources)
    if(s MATCHES "\\.cpp$")
      set(has_cpp TRUE)
    endif()
  endforeach()
  if(has_cpp)
    add_library(${target} STATIC ${sources})
    target_link_libraries(${target} PUBLIC nalvo_options ${A_DEPS})
    target_include_directories(${target} PUBLIC "${NALVO_INCLUDE_ROOT}")
    if(A_PCH)
      target_precompile_headers(${target} PRIVATE ${A_PCH})
    endif()
  else()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE nalvo_options ${A_DEPS})
    target_include_directories(${target} INTERFACE "${NALVO_INCLUDE_ROOT}")
  endif()
endfunction()

# nalvo_test_dir(<name> <folder> LABEL <label> DEPS ...)
# One GoogleTest executable of every .cpp in <folder>. By default the whole executable is one
# ctest entry (<label>.<folder>): a sanitised Qt process takes about a second to start, which
# a process per test case paid 789 times over. NALVO_TEST_EACH_CASE gives each test case its
# own entry instead, for picking single cases with ctest -R.
function(nalvo_test_dir name folder)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "DEPS;PROPERTIES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${folder}/*.cpp")
  if(NOT sources)
    return()
  endif()
  if(NALVO_UNITY_TESTS)
    # Most of a test file's compile time is parsing the same Qt, GoogleTest and application
    # headers; a folder's files are compiled a few at a time in one unit. The units include
    # their files by paths relative to the checkout (CMake's own unity files name absolute
    # ones), so a compiler cache serves the same unit in every checkout.
    list(SORT sources)
    set(units "")
    set(content "")
    set(count 0)
    list(LENGTH sources total)
    foreach(src IN LISTS sources)
      file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${src}")
      string(APPEND content "#include \"${rel}\"\n")
      math(EXPR count "${count} + 1")
      math(EXPR in_unit "${count} % 4")
      if(in_unit EQUAL 0 OR count EQUAL total)
        list(LENGTH units index)
        set(unit "${CMAKE_CURRENT_BINARY_DIR}/${name}_unity/unit_${index}.cpp")
        file(CONFIGURE OUTPUT "${unit}" CONTENT "${content}" @ONLY)
        list(APPEND units "${unit}")
        set(content "")
      endif()
    endforeach()
    # The files stay in the target for the moc and editors, compiled only through the units.
    set_source_files_properties(${sources} PROPERTIES HEADER_FILE_ONLY ON)
    add_executable(${name} ${units} ${sources})
  else()
    add_executable(${name} ${sources})
  endif()
  target_link_libraries(${name} PRIVATE nalvo_options ${T_DEPS} GTest::gmock GTest::gtest)
  set_target_properties(${name} PROPERTIES NALVO_TEST_CODE ON)
  if(NALVO_UNITY_TESTS AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # Within one unit every file's unnamed namespace is the unit's, so fixtures deriving from
    # a type in it are not the cross-file hazard this warning is about.
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(NALVO_TEST_EACH_CASE)
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      TEST_PREFIX "${T_LABEL}."
      PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} ${T_PROPERTIES})
  else()
    # A whole folder runs in one process: its timeout covers all of its cases.
    math(EXPR whole_timeout "${T_TIMEOUT} * 5")
    string(REGEX REPLACE "^${T_LABEL}_" "" folder_name "${name}")
    add_test(NAME ${T_LABEL}.${folder_name} COMMAND ${name} --gtest_brief=1)
    set_tests_properties(${T_LABEL}.${folder_name} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${whole_timeout} ${T_PROPERTIES})
  endif()
endfunction()
