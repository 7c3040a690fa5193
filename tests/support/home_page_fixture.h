// The main window as the tests at the dish use it: at its usual size, shown,
// and connected to a receiver on loopback whose address the store holds.
#pragma once

#include "fake_receiver.h"
#include "my_app.h"
#include "my_home_page.h"
#include "test_support.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace testsupport {

// Nothing when the window was not shown or the receiver never heard from it.
inline std::unique_ptr<MyHomePage> openHomePage(FakeReceiver &receiver)
{
    seedAddress(receiver.url());
    QSignalSpy handshakes(&receiver, &FakeReceiver::handshakeDone);
    auto page = std::make_unique<MyHomePage>(MyApp::title);
    page->resize(960, 700);
    page->show();
    if (!QTest::qWaitForWindowExposed(page.get()) || !QTest::qWaitFor([&] { return handshakes.size() == 1; }))
        return nullptr;
    return page;
}

} // namespace testsupport
