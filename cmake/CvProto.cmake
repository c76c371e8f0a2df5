# Schema sets: one folder of .proto files under gen/pb, compiled once into one static library.
#
# cv_proto_library(PROTOS a.proto b.proto ...        every schema file of the set
#                  [GRPC_PROTOS c.proto ...]         files (among PROTOS) that also get gRPC stubs
#                  [DEPS other_set_folder ...])      sibling sets (under gen/pb) whose files are imported
#
# The library target is named pb_ followed by the set's folder name with "-" turned into "_"
# (gen/pb/push-protobuf -> pb_push_protobuf).
#
# Code is generated into the build tree with Debian's protoc and gRPC plug-in in one protoc run per
# set. The generated sources include each other by bare file name ("foo.pb.h"), so the output
# folder is the include root that consumers get. Generated headers are heavy: include them only in
# the .cpp files that need them.
include_guard(GLOBAL)

find_program(CV_PROTOC protoc REQUIRED)
find_program(CV_GRPC_CPP_PLUGIN grpc_cpp_plugin)
pkg_check_modules(CV_PROTOBUF REQUIRED IMPORTED_TARGET protobuf)

set(CV_PROTO_ROOT ${CMAKE_CURRENT_LIST_DIR}/../gen/pb)
cmake_path(NORMAL_PATH CV_PROTO_ROOT)

function(cv_proto_library)
  cmake_parse_arguments(P "" "" "PROTOS;GRPC_PROTOS;DEPS" ${ARGN})
  if(NOT P_PROTOS)
    message(FATAL_ERROR "cv_proto_library needs PROTOS")
  endif()
  get_filename_component(set_name ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  string(REPLACE "-" "_" P_NAME "pb_${set_name}")

  set(src_dir ${CMAKE_CURRENT_SOURCE_DIR})
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR})
  set(import_args -I${src_dir})
  set(proto_inputs)
  foreach(dep ${P_DEPS})
    list(APPEND import_args -I${CV_PROTO_ROOT}/${dep})
    file(GLOB dep_protos CONFIGURE_DEPENDS ${CV_PROTO_ROOT}/${dep}/*.proto)
    list(APPEND proto_inputs ${dep_protos})
  endforeach()

  set(outputs)
  set(sources)
  set(proto_files)
  foreach(proto ${P_PROTOS})
    get_filename_component(stem ${proto} NAME_WE)
    list(APPEND proto_files ${src_dir}/${proto})
    list(APPEND outputs ${out_dir}/${stem}.pb.cc ${out_dir}/${stem}.pb.h)
    list(APPEND sources ${out_dir}/${stem}.pb.cc)
  endforeach()

  set(grpc_args)
  set(grpc_files)
  if(P_GRPC_PROTOS)
    if(NOT CV_GRPC_CPP_PLUGIN)
      message(FATAL_ERROR "grpc_cpp_plugin not found (Debian package protobuf-compiler-grpc)")
    endif()
    foreach(proto ${P_GRPC_PROTOS})
      if(NOT proto IN_LIST P_PROTOS)
        message(FATAL_ERROR "${proto} is in GRPC_PROTOS but not in PROTOS")
      endif()
      get_filename_component(stem ${proto} NAME_WE)
      list(APPEND grpc_files ${src_dir}/${proto})
      list(APPEND outputs ${out_dir}/${stem}.grpc.pb.cc ${out_dir}/${stem}.grpc.pb.h)
      list(APPEND sources ${out_dir}/${stem}.grpc.pb.cc)
    endforeach()
    set(grpc_args
      COMMAND ${CV_PROTOC} ${import_args} --grpc_out=${out_dir}
              --plugin=protoc-gen-grpc=${CV_GRPC_CPP_PLUGIN} ${grpc_files})
  endif()

  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${CV_PROTOC} ${import_args} --fatal_warnings --cpp_out=${out_dir} ${proto_files}
    ${grpc_args}
    DEPENDS ${proto_files} ${proto_inputs} ${CV_PROTOC}
    WORKING_DIRECTORY ${src_dir}
    COMMENT "Generating code of the ${P_NAME} schemas"
    VERBATIM)

  add_library(${P_NAME} STATIC ${sources})
  # The include root is marked SYSTEM so that the generator's header style does not count against
  # consumers' warning flags; the library's own sources are compiled with the full warning set.
  target_include_directories(${P_NAME} SYSTEM PUBLIC ${out_dir})
  target_link_libraries(${P_NAME} PUBLIC PkgConfig::CV_PROTOBUF)
  if(P_GRPC_PROTOS)
    find_package(gRPC CONFIG REQUIRED)
    target_link_libraries(${P_NAME} PUBLIC gRPC::grpc++)
  endif()
  foreach(dep ${P_DEPS})
    string(REPLACE "-" "_" dep_target ${dep})
    target_link_libraries(${P_NAME} PUBLIC pb_${dep_target})
  endforeach()
  set_property(TARGET ${P_NAME} PROPERTY CV_PROTO_FILES ${proto_files})
endfunction()
