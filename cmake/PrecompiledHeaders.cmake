# Precompiled headers: the Qt, standard and GoogleTest headers nearly every file includes
# are parsed once per kind of target instead of once per file. Only targets of many files
# get them (a one-file program would pay for the header and gain nothing). Each kind is
# built once, by the lowest target of its kind, and reused by the targets above it (a reuser
# waits for that target): the logic and platform libraries share Qt Core's, the window
# libraries Qt Widgets', the test programs those with GoogleTest. Included at the end of the
# top CMakeLists.txt, once every target exists.
option(FERRYLARK_PCH "Precompile the common headers" ON)
if(NOT FERRYLARK_PCH)
  return()
endif()

set(_fl_pch_core
  <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QObject>
  <QRegularExpression> <QSet> <QString> <QStringList> <QTimer>
  <algorithm> <atomic> <chrono> <functional> <memory> <mutex> <optional> <thread> <vector>)
set(_fl_pch_widgets ${_fl_pch_core}
  <QApplication> <QCheckBox> <QLabel> <QLineEdit> <QPushButton> <QTreeView> <QWidget>)

# _fl_pch(FIRST HEADERS... REUSERS targets...): FIRST builds the header from HEADERS, the
# others use it. A target that is not built in this configuration is passed over.
function(_fl_pch first)
  cmake_parse_arguments(ARG "" "" "HEADERS;REUSERS" ${ARGN})
  if(NOT TARGET ${first})
    return()
  endif()
  target_precompile_headers(${first} PRIVATE ${ARG_HEADERS})
  foreach(_t ${ARG_REUSERS})
    if(TARGET ${_t})
      target_precompile_headers(${_t} REUSE_FROM ${first})
    endif()
  endforeach()
endfunction()

_fl_pch(fl_platform HEADERS ${_fl_pch_core} REUSERS fl_system fl_logic fl_itunes_standin)
_fl_pch(fl_gui HEADERS ${_fl_pch_widgets} REUSERS fl_app)
if(BUILD_TESTING)
  _fl_pch(tests_support HEADERS ${_fl_pch_core} <gtest/gtest.h>
          REUSERS core_tests settings_tests model_tests devices_tests readers_tests itunes_tests
                  transfer_tests update_tests platform_tests itunes_standin_tests)
  _fl_pch(gui_tests HEADERS ${_fl_pch_widgets} <gtest/gtest.h> <QTest>
          REUSERS app_tests e2e_tests gui_e2e_tests)
endif()
