# cmake -DFILE=f.csv -DROWS=n -DHEADER=a,b,c -P check_csv.cmake: fails unless
# FILE starts with the line HEADER and holds ROWS more lines.
file(STRINGS "${FILE}" lines)
list(LENGTH lines count)
list(GET lines 0 first)
math(EXPR rows "${count} - 1")
if(NOT first STREQUAL "${HEADER}")
  message(FATAL_ERROR "${FILE}: header '${first}', expected '${HEADER}'")
endif()
if(NOT rows EQUAL ROWS)
  message(FATAL_ERROR "${FILE}: ${rows} rows, expected ${ROWS}")
endif()
