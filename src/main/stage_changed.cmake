# Run by the target `stage` (cmake -P): brings the program folder TO in line with FROM, where the
# target laid the folder out, touching only what changed. A program may be running from TO (a
# second start of run-client.sh while the first runs): a file it has open or mapped (its web
# extension, a sound plug-in, a page file) must keep its bytes, so a changed file is written
# beside its place and renamed over it; the running program keeps the old file, the next start
# gets the new one. A file that did not change is not written at all.
#   -DFROM=<laid-out folder> -DTO=<program folder>
#   -DPRUNE=<folders of TO, relative, ;-separated, whose files that FROM lacks are removed>
if(NOT FROM OR NOT TO)
  message(FATAL_ERROR "FROM and TO are needed")
endif()

function(same_content a b result)
  set(${result} FALSE PARENT_SCOPE)
  if(NOT EXISTS ${b} OR IS_DIRECTORY ${b} OR IS_SYMLINK ${b})
    return()
  endif()
  file(SIZE ${a} size_a)
  file(SIZE ${b} size_b)
  if(NOT size_a EQUAL size_b)
    return()
  endif()
  file(SHA256 ${a} hash_a)
  file(SHA256 ${b} hash_b)
  if(hash_a STREQUAL hash_b)
    set(${result} TRUE PARENT_SCOPE)
  endif()
endfunction()

set(replaced 0)
file(GLOB_RECURSE wanted RELATIVE ${FROM} LIST_DIRECTORIES false ${FROM}/*)
foreach(relative IN LISTS wanted)
  set(from ${FROM}/${relative})
  set(to ${TO}/${relative})
  same_content(${from} ${to} same)
  if(same)
    continue()
  endif()
  get_filename_component(folder ${to} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  # Beside its place (the same file system, so the rename is atomic); the suffix keeps it from
  # looking like a plug-in or a web extension for the moment it exists.
  set(temporary ${to}.staging)
  file(REMOVE ${temporary})
  file(COPY_FILE ${from} ${temporary} RESULT copied)
  if(NOT copied EQUAL 0)
    message(FATAL_ERROR "${relative} could not be staged: ${copied}")
  endif()
  file(RENAME ${temporary} ${to} RESULT renamed)
  if(NOT renamed EQUAL 0)
    file(REMOVE ${temporary})
    message(FATAL_ERROR "${relative} could not be put in place: ${renamed}")
  endif()
  math(EXPR replaced "${replaced} + 1")
endforeach()

set(removed 0)
foreach(pruned IN LISTS PRUNE)
  file(GLOB_RECURSE present RELATIVE ${TO} LIST_DIRECTORIES false ${TO}/${pruned}/*)
  foreach(relative IN LISTS present)
    if(NOT EXISTS ${FROM}/${relative})
      file(REMOVE ${TO}/${relative})
      math(EXPR removed "${removed} + 1")
    endif()
  endforeach()
endforeach()
message(STATUS "Staged ${TO}: ${replaced} file(s) replaced, ${removed} removed")
