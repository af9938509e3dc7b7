# Helpers shared by every area's CMakeLists.txt.

set(OSTREL_TESTENV ${CMAKE_SOURCE_DIR}/platform/testing/env/testenv)
set(OSTREL_TESTENV_ROOT ${CMAKE_BINARY_DIR}/testenv)
set_property(GLOBAL PROPERTY OSTREL_QT_FREE_DIRS "")
set_property(GLOBAL PROPERTY OSTREL_QT_FREE_TARGETS "")
set_property(GLOBAL PROPERTY OSTREL_SERVICES "")

# Unity batches: the C++ sources of a library or test program compile a few at a time as one
# translation unit, so that the Qt, GoogleTest and standard headers they share are parsed and
# instantiated once per batch instead of once per file. Those headers are most of a batch's
# compile time, so one batch of sixteen files compiles much faster than two batches of eight;
# the price is that an edit recompiles up to sixteen files. A batch includes its sources by
# their path from the checkout, so it reads the same in every clone and ccache hits carry over.
# Names local to a file (anonymous namespaces, static functions, file-scope using-directives)
# meet those of the other files of its target: the unity_names test finds a clash at once.
# A source that cannot share a translation unit sets SKIP_UNITY_BUILD_INCLUSION before its
# target is added; one with compile definitions or options of its own compiles on its own too.
set(OSTREL_UNITY_BATCH_SIZE 16 CACHE STRING "Sources of one target compiled together as one translation unit")
# Each target's batched sources, for the unity_names test; written anew at every configure.
set(OSTREL_UNITY_MANIFEST_DIR ${CMAKE_BINARY_DIR}/unity)
file(REMOVE_RECURSE ${OSTREL_UNITY_MANIFEST_DIR})

# moc runs on a target only when one of its sources, or the header beside a source, declares a
# meta-object; for the others its set-up alone (a compiler run for the predefined macros and a
# scan of every file) was a build step of its own. The same files AUTOMOC itself looks at.
function(_ostrel_drop_unneeded_moc target)
  foreach(source IN LISTS ARGN)
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    string(REGEX REPLACE "\\.[^./]*$" "" base "${path}")
    foreach(file IN ITEMS ${path} ${base}.h ${base}.hpp ${base}_p.h)
      if(EXISTS ${file})
        file(STRINGS ${file} hits REGEX "Q_(OBJECT|GADGET|GADGET_EXPORT|NAMESPACE|NAMESPACE_EXPORT)|#[ \t]*include[ \t]*[\"<](moc_[^\">]*|[^\">]*\\.moc)[\">]")
        if(hits)
          return()
        endif()
      endif()
    endforeach()
  endforeach()
  set_target_properties(${target} PROPERTIES AUTOMOC OFF)
endfunction()

function(_ostrel_unity_batches target)
  _ostrel_drop_unneeded_moc(${target} ${ARGN})
  set(members "")
  foreach(source IN LISTS ARGN)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${path})
    get_source_file_property(skip ${path} SKIP_UNITY_BUILD_INCLUSION)
    get_source_file_property(definitions ${path} COMPILE_DEFINITIONS)
    get_source_file_property(options ${path} COMPILE_OPTIONS)
    if(relative MATCHES "^\\.\\./" OR skip OR definitions OR options)
      continue()
    endif()
    list(APPEND members ${relative})
  endforeach()
  list(LENGTH members count)
  file(CONFIGURE OUTPUT ${OSTREL_UNITY_MANIFEST_DIR}/${target}.txt CONTENT "${members}")
  # The target's moc output joins the first batch rather than compiling on its own (for most
  # targets it is empty, and even then it was a compile of its own); so a target of a single
  # source gets a batch too.
  get_target_property(automoc ${target} AUTOMOC)
  if(count EQUAL 0 OR (count EQUAL 1 AND NOT automoc) OR OSTREL_UNITY_BATCH_SIZE LESS 2)
    return()
  endif()
  # Even batches: nine files make a batch of five and one of four, not of eight and one.
  math(EXPR batches "(${count} + ${OSTREL_UNITY_BATCH_SIZE} - 1) / ${OSTREL_UNITY_BATCH_SIZE}")
  math(EXPR last "${batches} - 1")
  if(automoc)
    set(mocs ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/mocs_compilation.cpp)
    set_source_files_properties(${mocs} PROPERTIES HEADER_FILE_ONLY ON)
  endif()
  foreach(batch RANGE ${last})
    math(EXPR first "${batch} * ${count} / ${batches}")
    math(EXPR end "(${batch} + 1) * ${count} / ${batches}")
    # GCC takes every file of a translation unit but the one it compiles for a header, and warns
    # that a class defined there (a coroutine's frame, most often) holds a type of an anonymous
    # namespace or a lambda, which another translation unit would see as a different type. The
    # sources of a batch are no headers, and one compiled on its own draws no such warning, so a
    # batch turns it off for itself; source_rules.sh keeps anonymous namespaces out of headers.
    set(content "#pragma GCC diagnostic ignored \"-Wsubobject-linkage\"\n")
    if(automoc AND batch EQUAL 0)
      # By its path from the batch, so that the batch reads the same in every build folder.
      string(APPEND content "#include \"../${target}_autogen/mocs_compilation.cpp\"\n")
    endif()
    set(index ${first})
    while(index LESS end)
      list(GET members ${index} relative)
      string(APPEND content "#include \"${relative}\"\n")
      set_source_files_properties(${CMAKE_SOURCE_DIR}/${relative} PROPERTIES HEADER_FILE_ONLY ON)
      math(EXPR index "${index} + 1")
    endwhile()
    set(unity ${CMAKE_CURRENT_BINARY_DIR}/${target}_unity/unity_${batch}.cpp)
    file(CONFIGURE OUTPUT ${unity} CONTENT "${content}")
    target_sources(${target} PRIVATE ${unity})
  endforeach()
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
endfunction()

# ostrel_add_qml_module(<target> URI <uri> QML_FILES ... [other qt_add_qml_module arguments]):
# qt_add_qml_module whose compiled QML comes out the same in every build folder, so that ccache
# hits across clones, and compiles a few files at a time as one translation unit (each file's
# code is in a namespace of its own; the Qt headers they share were most of each compile).
function(ostrel_add_qml_module target)
  cmake_parse_arguments(ARG "" "" "QML_FILES" ${ARGN})
  set(wrapper ${CMAKE_BINARY_DIR}/tools/qmlcachegen_stable)
  get_target_property(qmlcachegen ${QT_CMAKE_EXPORT_NAMESPACE}::qmlcachegen LOCATION)
  # The system's interpreter first: a version manager's shim on the PATH takes longer to start
  # than the wrapper's own work, once for every QML file.
  find_program(OSTREL_PYTHON3 python3 HINTS /usr/bin REQUIRED)
  file(CONFIGURE OUTPUT ${wrapper} CONTENT
    "#!/bin/sh\nexec ${OSTREL_PYTHON3} ${CMAKE_SOURCE_DIR}/cmake/tools/qmlcachegen_stable.py ${qmlcachegen} \"$@\"\n")
  file(CHMOD ${wrapper} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
       WORLD_READ WORLD_EXECUTE)
  set(${target}_QMLCACHEGEN ${wrapper} CACHE FILEPATH "qmlcachegen as ${target} runs it" FORCE)
  set_target_properties(${target} PROPERTIES QT_QMLCACHEGEN_EXECUTABLE qmlcachegen_stable)
  qt_add_qml_module(${target} ${ARG_UNPARSED_ARGUMENTS} QML_FILES ${ARG_QML_FILES})

  # Where qt_add_qml_module writes each file's compiled code.
  set(compiled "")
  foreach(file IN LISTS ARG_QML_FILES)
    get_filename_component(path "${file}" ABSOLUTE)
    file(RELATIVE_PATH relative ${CMAKE_CURRENT_SOURCE_DIR} ${path})
    string(REGEX REPLACE "\\.(js|mjs|qml)$" "_\\1" relative ${relative})
    string(REGEX REPLACE "[$#?]+" "_" relative ${relative})
    set(cpp ${CMAKE_CURRENT_BINARY_DIR}/.rcc/qmlcache/${target}_${relative}.cpp)
    set_source_files_properties(${cpp} PROPERTIES HEADER_FILE_ONLY ON)
    file(RELATIVE_PATH cpp ${CMAKE_CURRENT_BINARY_DIR}/${target}_qml_unity ${cpp})
    list(APPEND compiled ${cpp})
  endforeach()
  list(LENGTH compiled count)
  math(EXPR batches "(${count} + ${OSTREL_UNITY_BATCH_SIZE} - 1) / ${OSTREL_UNITY_BATCH_SIZE}")
  math(EXPR last "${batches} - 1")
  foreach(batch RANGE ${last})
    math(EXPR first "${batch} * ${count} / ${batches}")
    math(EXPR end "(${batch} + 1) * ${count} / ${batches}")
    set(content "")
    set(index ${first})
    while(index LESS end)
      list(GET compiled ${index} cpp)
      string(APPEND content "#include \"${cpp}\"\n")
      math(EXPR index "${index} + 1")
    endwhile()
    set(unity ${CMAKE_CURRENT_BINARY_DIR}/${target}_qml_unity/qml_${batch}.cpp)
    file(CONFIGURE OUTPUT ${unity} CONTENT "${content}")
    target_sources(${target} PRIVATE ${unity})
    set_source_files_properties(${unity} PROPERTIES SKIP_AUTOGEN ON)
  endforeach()
endfunction()

# ostrel_add_library(<target> [QT_FREE] [MODULE] SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# MODULE makes a library that a program opens with dlopen rather than links.
# A QT_FREE target may neither include Qt headers nor link Qt or QCoro, directly or through
# another target; both checks run at configure time (ostrel_check_qt_free).
function(ostrel_add_library target)
  cmake_parse_arguments(ARG "QT_FREE;INTERFACE;MODULE" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  if(ARG_INTERFACE)
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_PUBLIC_LIBS})
  else()
    if(ARG_MODULE)
      add_library(${target} MODULE ${ARG_SOURCES})
    else()
      add_library(${target} STATIC ${ARG_SOURCES})
    endif()
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    _ostrel_unity_batches(${target} ${ARG_SOURCES})
  endif()
  if(ARG_QT_FREE)
    set_property(GLOBAL APPEND PROPERTY OSTREL_QT_FREE_TARGETS ${target})
    foreach(source IN LISTS ARG_SOURCES)
      get_filename_component(dir ${source} DIRECTORY)
      if(NOT IS_ABSOLUTE "${dir}")
        set(dir ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
      endif()
      set_property(GLOBAL APPEND PROPERTY OSTREL_QT_FREE_DIRS ${dir})
    endforeach()
  endif()
endfunction()

# ostrel_add_test(<target> SOURCES ... LIBS ... [SERVICES pulse dbus ...] [LOCKS ...] [TIMEOUT s])
# One GoogleTest binary per area, run through testenv so that every test gets private
# HOME/XDG folders and the services it asks for.
function(ostrel_add_test target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;SERVICES;LOCKS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
  # A test program's own code is mostly GoogleTest's macros and matchers, whose inlining costs
  # far more compile time than it ever saves at run time (-Og compiles them about 15 % faster
  # than -O1, and the suite runs as fast); the product it tests keeps -O2.
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-Og>)
  _ostrel_unity_batches(${target} ${ARG_SOURCES})
  if(NOT "ostrel_test_main" IN_LIST ARG_LIBS AND NOT "ostrel_gui_test_main" IN_LIST ARG_LIBS)
    target_link_libraries(${target} PRIVATE ostrel_gtest_main)
  endif()
  list(JOIN ARG_SERVICES "," services)
  if(services STREQUAL "")
    set(services "none")
  endif()
  add_test(NAME ${target}
    COMMAND ${OSTREL_TESTENV} --root ${OSTREL_TESTENV_ROOT} exec --name ${target}
            --with ${services} -- $<TARGET_FILE:${target}>)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  set_tests_properties(${target} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  if(ARG_SERVICES)
    set_tests_properties(${target} PROPERTIES FIXTURES_REQUIRED "${ARG_SERVICES}")
    foreach(service IN LISTS ARG_SERVICES)
      ostrel_add_service_fixture(${service})
    endforeach()
  endif()
  # Tests that play into the shared sound server would hear each other: one at a time.
  if("pulse" IN_LIST ARG_SERVICES)
    list(APPEND ARG_LOCKS pulse)
  endif()
  if(ARG_LOCKS)
    set_tests_properties(${target} PROPERTIES RESOURCE_LOCK "${ARG_LOCKS}")
  endif()
endfunction()

# One set-up and one clean-up test per service, added the first time a test needs it.
function(ostrel_add_service_fixture service)
  get_property(known GLOBAL PROPERTY OSTREL_SERVICES)
  if(service IN_LIST known)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY OSTREL_SERVICES ${service})
  add_test(NAME testenv_up_${service}
    COMMAND ${OSTREL_TESTENV} --root ${OSTREL_TESTENV_ROOT} up ${service})
  add_test(NAME testenv_down_${service}
    COMMAND ${OSTREL_TESTENV} --root ${OSTREL_TESTENV_ROOT} down ${service})
  set_tests_properties(testenv_up_${service} PROPERTIES FIXTURES_SETUP ${service} TIMEOUT 60)
  set_tests_properties(testenv_down_${service} PROPERTIES FIXTURES_CLEANUP ${service} TIMEOUT 60)
  # Services that run on top of another one declare it here.
  if(service STREQUAL "keyring")
    set_tests_properties(testenv_up_${service} PROPERTIES FIXTURES_REQUIRED dbus)
  endif()
  if(service STREQUAL "tray")
    set_tests_properties(testenv_up_${service} PROPERTIES FIXTURES_REQUIRED x11)
  endif()
  # The hub's snapshots are fetched the first time; a slow link is no failure.
  if(service STREQUAL "hub")
    set_tests_properties(testenv_up_${service} PROPERTIES TIMEOUT 1800)
  endif()
endfunction()

# ostrel_add_speech_family(<folder>): a family of the speech package that the program does not
# link; without OSTREL_ALL_SPEECH_FAMILIES it stays out of the default build.
function(ostrel_add_speech_family folder)
  if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/CMakeLists.txt)
    return()
  endif()
  if(OSTREL_ALL_SPEECH_FAMILIES)
    add_subdirectory(${folder})
  else()
    add_subdirectory(${folder} EXCLUDE_FROM_ALL)
  endif()
endfunction()

# ostrel_add_benchmark(<target> SOURCES ... LIBS ...): built by the build (unless
# OSTREL_BENCHMARKS is off), never run by ctest. A benchmark with a main of its own calls
# platform::useProcessThreadSettings() first, as the shared main does.
function(ostrel_add_benchmark target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(OSTREL_BENCHMARKS)
    add_executable(${target} ${ARG_SOURCES})
  else()
    add_executable(${target} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  endif()
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} benchmark::benchmark ostrel_benchmark_main)
  _ostrel_unity_batches(${target} ${ARG_SOURCES})
endfunction()

# A library name that is Qt or QCoro, as a target or as a file.
function(_ostrel_is_qt item out)
  if(item MATCHES "^(Qt[0-9]*|QCoro[0-9]*)::" OR item MATCHES "(^|/)lib(Qt[0-9]|QCoro)[^/]*$")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Finds a Qt or QCoro library in the link closure of target; out is the chain that reaches it
# ("a -> b -> Qt6::Core"), or empty.
function(_ostrel_qt_in_closure target chain out)
  set(${out} "" PARENT_SCOPE)
  get_property(visited GLOBAL PROPERTY _OSTREL_VISITED)
  if(target IN_LIST visited)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY _OSTREL_VISITED ${target})
  get_target_property(type ${target} TYPE)
  set(items "")
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(direct ${target} LINK_LIBRARIES)
    if(direct)
      list(APPEND items ${direct})
    endif()
  endif()
  get_target_property(usage ${target} INTERFACE_LINK_LIBRARIES)
  if(usage)
    list(APPEND items ${usage})
  endif()
  foreach(item IN LISTS items)
    # $<LINK_ONLY:x> and similar wrappers still link x.
    string(REGEX REPLACE "^\\$<[A-Z_]+:(.*)>$" "\\1" item "${item}")
    if(item STREQUAL "" OR item MATCHES "^\\$<")
      continue()
    endif()
    _ostrel_is_qt("${item}" is_qt)
    if(is_qt)
      set(${out} "${chain} -> ${item}" PARENT_SCOPE)
      return()
    endif()
    if(TARGET ${item})
      get_target_property(aliased ${item} ALIASED_TARGET)
      if(aliased)
        set(item ${aliased})
      endif()
      _ostrel_qt_in_closure(${item} "${chain} -> ${item}" found)
      if(found)
        set(${out} "${found}" PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
endfunction()

# Qt-free targets: no Qt or QCoro in what they link, and no Qt include in the sources and
# headers beside theirs.
function(ostrel_check_qt_free)
  get_property(targets GLOBAL PROPERTY OSTREL_QT_FREE_TARGETS)
  foreach(target IN LISTS targets)
    set_property(GLOBAL PROPERTY _OSTREL_VISITED "")
    _ostrel_qt_in_closure(${target} ${target} found)
    if(found)
      message(FATAL_ERROR "${target} is declared Qt-free but links Qt: ${found}")
    endif()
  endforeach()
  get_property(dirs GLOBAL PROPERTY OSTREL_QT_FREE_DIRS)
  list(REMOVE_DUPLICATES dirs)
  foreach(dir IN LISTS dirs)
    file(GLOB files ${dir}/*.h ${dir}/*.hpp ${dir}/*.cpp)
    foreach(file IN LISTS files)
      file(STRINGS ${file} hits REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](Q[A-Za-z]|qcoro)")
      if(hits)
        message(FATAL_ERROR "${file} is in a Qt-free folder but includes Qt: ${hits}")
      endif()
    endforeach()
  endforeach()
endfunction()
