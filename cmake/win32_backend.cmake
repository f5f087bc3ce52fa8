# The Windows backend's test helper: a program of its own (not part of the
# test program) that reads the clipboard back as a pasting program does.
# Included from the top-level CMakeLists.txt after the zembo_tests target.
if(WIN32 AND ZEMBO_TESTS)
  add_executable(clipboard_dump tests/win32/clipboard_dump.c)
  target_link_libraries(clipboard_dump PRIVATE user32 gdi32 shell32)
  target_link_options(clipboard_dump PRIVATE -static)
  add_dependencies(zembo_tests clipboard_dump)
endif()
