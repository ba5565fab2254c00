# Decoding pushed-message envelopes into the client message map: our reader and toClientMap
# against libprotobuf's generated parser on the same bytes. The C++ code is generated from the
# test peer's .proto into the build tree.
find_package(Protobuf REQUIRED)
set(socket_proto_dir "${CMAKE_CURRENT_BINARY_DIR}/socket_proto")
set(socket_proto "${PROJECT_SOURCE_DIR}/tests/fakeservice/proto/realtime.proto")
add_custom_command(
  OUTPUT "${socket_proto_dir}/realtime.pb.cc" "${socket_proto_dir}/realtime.pb.h"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${socket_proto_dir}"
  COMMAND protobuf::protoc "--proto_path=${PROJECT_SOURCE_DIR}/tests/fakeservice/proto"
          "--cpp_out=${socket_proto_dir}" "${socket_proto}"
  DEPENDS "${socket_proto}"
  VERBATIM)
set_source_files_properties("${socket_proto_dir}/realtime.pb.cc" "${socket_proto_dir}/realtime.pb.h"
  PROPERTIES GENERATED TRUE SKIP_AUTOMOC ON SKIP_AUTOUIC ON)
nalvo_bench(socket "${CMAKE_CURRENT_LIST_DIR}/socket_bench.cpp" DEPS nalvo_socket protobuf::libprotobuf)
target_sources(bench_socket PRIVATE "${socket_proto_dir}/realtime.pb.cc")
target_include_directories(bench_socket PRIVATE "${socket_proto_dir}")
