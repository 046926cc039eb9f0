# Settings for cmake/check_layers.cmake: wrong_way.cpp checked as a file of the base layer.
set(LAYER base)
set(ALLOWED base)
set(FOLDERS "base;platform;system;installer;commands;shell;app")
set(FILES "${CMAKE_CURRENT_LIST_DIR}/wrong_way.cpp")
