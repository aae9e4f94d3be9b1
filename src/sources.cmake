# Every source of the library's core, listed once: the shared object, the
# quillet command, the tests of its internals and the fuzz targets build
# from this list.
set(QUILLET_CORE_SOURCES
  first_texts.cpp
  text/text.cpp
  conf/conf_list.cpp
  conf/conf_file.cpp
  conf/piece.cpp
  conf/whole_file.cpp
  conf/write_target.cpp
  conf/beside_file.cpp
  conf/edit_lock.cpp
  conf/extended_attributes.cpp
  script/script_path.cpp
  script/exec_script.cpp
  script/data_exchange.cpp
  script/launch.cpp
  script/launch_child.cpp
  monitor/monitor_table.cpp
  monitor/change_detection.cpp
  monitor/change_scan.cpp)
list(TRANSFORM QUILLET_CORE_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)

# What libQuilletExtra.so.0 adds to the core (quillet_extra.h); the quillet
# command links these too.
set(QUILLET_EXTRA_SOURCES
  conf/check.cpp
  conf/first_keys.cpp
  conf/key_edit.cpp
  conf/edit_file.cpp
  monitor/first_paths.cpp
  monitor/waiter.cpp)
list(TRANSFORM QUILLET_EXTRA_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
