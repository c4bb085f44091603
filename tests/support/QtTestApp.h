// The one QApplication of a test program, made on first use (offscreen under CTest).
#pragma once

class QApplication;

namespace zorvex::test {
QApplication &TestApplication();
}
