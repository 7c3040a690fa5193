// The application object: title, colours and locale, and the main window.
#pragma once

#include <QObject>
#include <QString>

#include <memory>

class MyHomePage;

class MyApp : public QObject
{
    Q_OBJECT

public:
    static inline const QString title = QStringLiteral("Quarnel Dish Calibration");

    // Applies the look and locale to the running QApplication and creates
    // the main window (not yet shown).
    explicit MyApp(QObject *parent = nullptr);
    ~MyApp() override;

    MyHomePage *home() const { return homePage.get(); }
    void show();

private:
    std::unique_ptr<MyHomePage> homePage;
};
