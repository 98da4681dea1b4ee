# The rows of a table of fixtures/tables.h as the build reads them
# (qsp_table_rows, cmake/contract_lists.cmake), one line each:
# "<name>: <what it does> | <the promise it breaks>".
# Usage: cmake -DCMAKE_C_COMPILER=<compiler> -DTABLE=<macro> -P read_table.cmake,
# in a folder of its own (the reader writes its probe there)
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/contract_lists.cmake)
qsp_table_rows(row tables.h ${TABLE} "name;does:text;promise:text" ${CMAKE_CURRENT_LIST_DIR}/fixtures)
foreach(name IN LISTS row)
    message("${name}: ${row_${name}_does} | ${row_${name}_promise}")
endforeach()
