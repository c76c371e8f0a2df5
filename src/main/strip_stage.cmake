# Run by the target `stage` (cmake -P): ships the staged program's executables and libraries
# without their debug information, which is kept apart in DEBUG_DIR under the same relative paths
# with ".debug" added, each file linked to its own by a debug link (so a debugger finds it with
# "set debug-file-directory" or beside the file).
#   -DSTAGE=<stage folder> -DDEBUG_DIR=<folder beside it> -DOBJCOPY=<objcopy>
file(GLOB_RECURSE shipped RELATIVE ${STAGE} ${STAGE}/cvclient ${STAGE}/patcher ${STAGE}/*.so)
foreach(relative IN LISTS shipped)
  set(binary ${STAGE}/${relative})
  set(debug ${DEBUG_DIR}/${relative}.debug)
  get_filename_component(debug_folder ${debug} DIRECTORY)
  file(MAKE_DIRECTORY ${debug_folder})
  execute_process(COMMAND ${OBJCOPY} --only-keep-debug ${binary} ${debug} RESULT_VARIABLE kept)
  if(NOT kept EQUAL 0)
    message(FATAL_ERROR "the debug information of ${relative} could not be kept apart")
  endif()
  execute_process(COMMAND ${OBJCOPY} --strip-unneeded --add-gnu-debuglink=${debug} ${binary} RESULT_VARIABLE stripped)
  if(NOT stripped EQUAL 0)
    message(FATAL_ERROR "${relative} could not be stripped")
  endif()
endforeach()
