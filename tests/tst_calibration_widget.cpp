#include <QtTest>
#include <QApplication>
#include "test_support.h"
class T : public QObject { Q_OBJECT };
QUARNEL_TEST_MAIN(T)
#include "tst_calibration_widget.moc"
