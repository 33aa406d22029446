# Copies the flat Python stubs into the package `vorlo_stubs`, so that clients
# import them without putting a folder of top-level modules on their path.
# protoc writes sibling imports as absolute ones; inside the package they
# become relative.
#   cmake -DSOURCE_DIR=<flat stubs> -DPACKAGE_DIR=<package> -P python_stubs_package.cmake
file(MAKE_DIRECTORY ${PACKAGE_DIR})
file(WRITE ${PACKAGE_DIR}/__init__.py
  "\"\"\"Message and service stubs of the vorlo gRPC API, made by protoc from proto/*.proto.\"\"\"\n")
foreach(module audio_analysis_pb2 remote_pb2 remote_pb2_grpc)
  file(READ ${SOURCE_DIR}/${module}.py code)
  string(REGEX REPLACE "\nimport ([a-z_]+_pb2) as " "\nfrom . import \\1 as " code "${code}")
  file(WRITE ${PACKAGE_DIR}/${module}.py "${code}")
endforeach()
