# Prints a built file's size: cmake -DFILE=path -P size.cmake
file(SIZE "${FILE}" size)
get_filename_component(name "${FILE}" NAME)
message("${name}: ${size} bytes")
