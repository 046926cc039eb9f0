# Optional build parts that sit beside the product: the fuzz targets (TESSARY_FUZZ).
include("${CMAKE_CURRENT_LIST_DIR}/fuzz.cmake")
