# Compiling a few source files as one translation unit parses the shared
# headers and emits the template code they all use (the JSON library, the
# standard containers, GoogleTest) once per batch instead of once per file,
# which is most of a Debug build's time. A batch holds files of one folder
# only, which share the most; their file-local names (static functions,
# anonymous namespaces) must therefore differ from each other's. The batch
# files include the sources by their path from the project folder, so that
# they read the same in every checkout and the compiler cache serves one
# checkout's work to another. A file that takes long enough on its own is
# compiled alone: it has the source property SKIP_UNITY_BUILD_INCLUSION.
option(QUOLL_BATCH_SOURCES "Compile each target's source files in batches" ON)
set(QUOLL_BATCH_SIZE 4 CACHE STRING "How many source files of one folder a batch compiles")

# quoll_batched_sources(out_var name sources...): the files to compile in
# place of `sources`, for the target `name`.
function(quoll_batched_sources out_var name)
  set(sources ${ARGN})
  list(LENGTH sources count)
  if(NOT QUOLL_BATCH_SOURCES OR QUOLL_BATCH_SIZE LESS 2 OR count LESS 2)
    set(${out_var} ${sources} PARENT_SCOPE)
    return()
  endif()
  list(SORT sources)
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/batches/${name})
  set(batches)
  set(content "")
  set(in_batch 0)
  set(index 0)
  set(batch_folder "")
  list(APPEND sources "") # flushes the last batch
  foreach(source IN LISTS sources)
    set(source_folder "")
    if(NOT source STREQUAL "")
      cmake_path(GET source PARENT_PATH source_folder)
    endif()
    if(in_batch GREATER 0 AND (in_batch EQUAL QUOLL_BATCH_SIZE OR NOT source_folder STREQUAL batch_folder))
      set(batch ${folder}/batch_${index}.cpp)
      file(CONFIGURE OUTPUT ${batch} CONTENT "${content}" @ONLY)
      # A type of one file that uses another's anonymous namespace is no
      # fault here, as it would be in a header.
      set_source_files_properties(${batch} PROPERTIES
        COMPILE_OPTIONS $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
      list(APPEND batches ${batch})
      set(content "")
      set(in_batch 0)
      math(EXPR index "${index} + 1")
    endif()
    if(NOT source STREQUAL "")
      get_source_file_property(alone ${source} SKIP_UNITY_BUILD_INCLUSION)
    endif()
    if(NOT source STREQUAL "" AND alone)
      list(APPEND batches ${source})
    elseif(NOT source STREQUAL "")
      cmake_path(RELATIVE_PATH source BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE relative)
      string(APPEND content "#include \"${relative}\"\n")
      set(batch_folder ${source_folder})
      math(EXPR in_batch "${in_batch} + 1")
    endif()
  endforeach()
  set(${out_var} ${batches} PARENT_SCOPE)
endfunction()

# quoll_library(name SOURCES ... LINKS ...): one library per source folder.
function(quoll_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  if(NOT ARG_SOURCES)
    # A folder whose modules are all header-only so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_LINKS})
    return()
  endif()
  quoll_batched_sources(_sources ${name} ${ARG_SOURCES})
  add_library(${name} STATIC ${_sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LINKS})
endfunction()

# quoll_test(name SOURCES ... LINKS ...): one GoogleTest program, its cases registered with CTest.
function(quoll_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  quoll_batched_sources(_sources ${name} ${ARG_SOURCES})
  add_executable(${name} ${_sources})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    QUOLL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QUOLL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QUOLL_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
