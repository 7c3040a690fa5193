// The benchmarks' command lines: `--name value` pairs and `--name` switches,
// each read with the value it has when not given.
#pragma once

#include <QString>
#include <QStringList>

#include <utility>

class BenchArguments
{
public:
    explicit BenchArguments(QStringList arguments)
        : arguments(std::move(arguments))
    { }

    double number(QLatin1String name, double otherwise) const
    {
        const qsizetype at = arguments.indexOf(name);
        if (at < 1 || at + 1 >= arguments.size())
            return otherwise;
        bool ok = false;
        const double value = arguments[at + 1].toDouble(&ok);
        return ok ? value : otherwise;
    }
    bool has(QLatin1String name) const { return arguments.indexOf(name) >= 1; }

private:
    QStringList arguments;
};
