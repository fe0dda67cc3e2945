# The Windows build (scripts/windows.sh): the engine below the window, cross-built with
# mingw-w64, and its tests, run under Wine through CMAKE_CROSSCOMPILING_EMULATOR.
# Qt has no mingw build in Debian, so nothing of Qt is built here.
#
# Files bound to one OS: Win32*.cpp are Windows's; the POSIX files listed here are Linux's
# (the Linux build leaves Win32*.cpp out).
set(CPORT_POSIX_ONLY
    platform/AtomicFile.cpp platform/Registry.cpp platform/RuntimeDir.cpp
    platform/SysfsSerialPorts.cpp platform/ThreadPriority.cpp platform/Translate.cpp
    platform/CalendarTime.cpp platform/HostName.cpp platform/FileCalls.cpp platform/MappedFile.cpp
    label/RawPrinter.cpp
    device/DcbToTermios.cpp device/DeviceIdentity.cpp device/DrainWatch.cpp
    device/InterruptibleThread.cpp device/ModemWatch.cpp device/OpenRefusal.cpp
    device/PortWatch.cpp device/PosixSerialDevice.cpp device/Termios2.cpp device/ErrnoText.cpp
    ledger/JournalFolder.cpp ledger/ProcessIdentity.cpp ledger/SocketWait.cpp
    station/PosixStationLoop.cpp)

macro(cport_win_sources var)
  set(${var})
  foreach(dir ${ARGN})
    file(GLOB _found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${dir}/*.cpp)
    foreach(f ${_found})
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/src ${f})
      if(NOT rel IN_LIST CPORT_POSIX_ONLY)
        list(APPEND ${var} ${f})
      endif()
    endforeach()
  endforeach()
endmacro()

find_package(Threads REQUIRED)
# Unicode file names and the wide Win32 calls throughout; Windows 8 for CancelIoEx and friends.
# 64-bit file offsets, as on Linux.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0602
                        _FILE_OFFSET_BITS=64)

cport_win_sources(ENGINE_SRC platform device port escape)
add_library(cport_engine STATIC ${ENGINE_SRC})
target_include_directories(cport_engine PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(cport_engine PUBLIC Threads::Threads advapi32)

# Labels: ZPL to a printer's port or file (pictures and print queues need Qt and CUPS).
find_library(ZINT_LIBRARY NAMES zint-static zint REQUIRED)
find_path(ZINT_INCLUDE_DIR zint.h REQUIRED)
cport_win_sources(LABEL_SRC label)
add_library(cport_label STATIC ${LABEL_SRC})
target_include_directories(cport_label PRIVATE ${ZINT_INCLUDE_DIR})
target_link_libraries(cport_label PUBLIC cport_engine ${ZINT_LIBRARY} ws2_32)

# The ledger on libpq, built from Debian's source by scripts/windows.sh.
# libpq is a DLL on Windows (linked in, its own pthread and UTF-8 calls clash with the
# runtime's and zint's): libpq.dll goes beside the programs, as PostgreSQL's own clients have it.
find_library(PQ_LIBRARY NAMES libpq.a REQUIRED)
find_file(PQ_DLL libpq.dll PATH_SUFFIXES lib bin REQUIRED)
file(COPY ${PQ_DLL} DESTINATION ${CMAKE_BINARY_DIR})
find_path(PQ_INCLUDE_DIR libpq-fe.h REQUIRED)
cport_win_sources(LEDGER_SRC ledger)
add_library(cport_ledger STATIC ${LEDGER_SRC})
target_include_directories(cport_ledger PUBLIC ${PQ_INCLUDE_DIR})
target_link_libraries(cport_ledger PUBLIC cport_engine ${PQ_LIBRARY} ws2_32 bcrypt)

cport_win_sources(STATION_SRC station)
add_library(cport_station STATIC ${STATION_SRC})
target_link_libraries(cport_station PUBLIC cport_engine cport_ledger cport_label)

# mac-station.exe: the same program, its labels ZPL only; libpq.dll beside it.
add_executable(mac-station ${CMAKE_SOURCE_DIR}/tools/mac-station/mac-station.cpp
                           ${CMAKE_SOURCE_DIR}/tools/mac-station/Win32LabelStart.cpp)
target_link_libraries(mac-station PRIVATE cport_station)

option(CPORT_TESTS "Build the tests" ON)
if(NOT CPORT_TESTS)
  return()
endif()
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

add_library(testsupport_win STATIC ${CMAKE_SOURCE_DIR}/tests/support/TempDir.cpp
                                   ${CMAKE_SOURCE_DIR}/tests/support/Win32TempDirCreate.cpp
                                   ${CMAKE_SOURCE_DIR}/tests/support/PortRecorder.cpp
                                   ${CMAKE_SOURCE_DIR}/tests/support/Win32TestMain.cpp)
target_include_directories(testsupport_win PUBLIC ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(testsupport_win PUBLIC cport_engine GTest::gtest)

# The ledger's tests reach a server that win32_pg_server.sh starts for each program.
add_library(pg_test_server_win STATIC ${CMAKE_SOURCE_DIR}/tests/support/Win32PgServer.cpp
                                      ${CMAKE_SOURCE_DIR}/tests/support/PgServerSql.cpp)
target_include_directories(pg_test_server_win PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(pg_test_server_win PUBLIC cport_ledger)

# The engine's tests that hold on Windows; the others drive ptys, termios or sysfs.
set(CPORT_WIN_TESTS
    platform/ecomport_test platform/ini_file_test
    platform/win32_registry_test platform/ieee_block_test
    device/posix_dtr_handshake_test device/posix_rx_mark_parser_test
    device/win32_serial_device_test device/win32_port_watch_test
    port/comlink_test port/comport_open_test
    port/comport_records_test port/comsettings_test port/comthread_test
    port/setting_text_test port/transfer_test port/win32_comport_test
    escape/escapecodes_test escape/escapecodesfull_test escape/escapecodesvt100_test
    escape/escapecodesvt52_test
    label/win32_zpl_test
    ledger/win32_journal_folder_test ledger/ledger_journal_test
    ledger/ledger_test ledger/ledger_report_test
    station/record_reader_test station/block_test station/unknown_outcome_test
    station/win32_record_files_test)
foreach(t ${CPORT_WIN_TESTS})
  set(f ${CMAKE_SOURCE_DIR}/tests/${t}.cpp)
  if(NOT EXISTS ${f})
    continue()
  endif()
  string(REPLACE "/" "_" target ${t})
  add_executable(${target} ${f})
  target_link_libraries(${target} PRIVATE cport_engine testsupport_win GTest::gtest GTest::gmock)
  if(t MATCHES "^label/")
    target_link_libraries(${target} PRIVATE cport_label)
  endif()
  if(t MATCHES "^(ledger|station)/")
    target_link_libraries(${target} PRIVATE cport_station pg_test_server_win)
  endif()
  # One ctest test per program: each start of a program under Wine costs more than its cases.
  # The Win32 device's test gets COM ports joined back to back.
  if(target MATCHES "^(device_win32_serial_device|device_win32_port_watch|port_win32_comport)_test$")
    add_test(NAME ${target} COMMAND ${CMAKE_SOURCE_DIR}/tests/device/win32_com_ports.sh $<TARGET_FILE:${target}>)
    # The ports' names are the prefix's: one such test at a time.
    set_tests_properties(${target} PROPERTIES RESOURCE_LOCK wine_com_ports)
    if(CPORT_WINE_MODEM_SHIM)
      set_tests_properties(${target} PROPERTIES ENVIRONMENT "CPORT_WINE_MODEM_SHIM=${CPORT_WINE_MODEM_SHIM}")
    endif()
  elseif(target MATCHES "^ledger_ledger(_report)?_test$")
    # A server of its own, on 127.0.0.1, started by the script.
    add_test(NAME ${target} COMMAND ${CMAKE_SOURCE_DIR}/tests/ledger/win32_pg_server.sh
                                    ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh $<TARGET_FILE:${target}>)
  else()
    add_test(NAME ${target} COMMAND ${target})
  endif()
endforeach()

# mac-station.exe end to end against devsim (built natively by scripts/windows.sh) on COM23.
if(CPORT_DEVSIM)
  add_test(NAME station_win32_mac_station
           COMMAND ${CMAKE_SOURCE_DIR}/tests/ledger/win32_pg_server.sh
                   ${CMAKE_SOURCE_DIR}/tests/station/win32_mac_station.sh $<TARGET_FILE:mac-station> ${CPORT_DEVSIM})
  set_tests_properties(station_win32_mac_station PROPERTIES RESOURCE_LOCK wine_com_ports TIMEOUT 300)
  if(CPORT_WINE_MODEM_SHIM)
    set_tests_properties(station_win32_mac_station PROPERTIES
                         ENVIRONMENT "CPORT_WINE_MODEM_SHIM=${CPORT_WINE_MODEM_SHIM}")
  endif()
endif()
