# Rewrites the golden files from the fixture, leaving none of an area that
# is gone; run by the target apigen_golden_update.
#   cmake -DAPIGEN=<generator> -DROOT=<openapi.yaml> -DDIR=<golden> -DFILES=<a,b,…> -P update_golden.cmake
file(GLOB old ${DIR}/*.hpp ${DIR}/*.cpp)
if(old)
  file(REMOVE ${old})
endif()
string(REPLACE "," ";" files "${FILES}")
execute_process(COMMAND ${APIGEN} ${ROOT} ${DIR} ${files} COMMAND_ERROR_IS_FATAL ANY)
