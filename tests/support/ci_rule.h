// What a test does when something it needs is missing from the machine: a
// tool, or a right such as making a mount namespace. On a developer's machine
// the case is skipped, saying what is missing; under CI (CI=true, as .ci/run
// is run) it fails, because every leg provides it and a skip would let a leg
// pass without testing anything. What cannot run on the platform at all
// (a store that is the registry, Schannel under Wine) stays a plain QSKIP
// that says why.
#pragma once

#include <QtGlobal>
#include <QtTest>

namespace testsupport {

inline bool underCi()
{
    return qEnvironmentVariable("CI") == QLatin1String("true");
}

} // namespace testsupport

// Skips the current case naming what is missing, or under CI fails it.
// `what` is a string literal.
#define QUARNEL_MISSING(what)                                                                                          \
    do {                                                                                                               \
        if (testsupport::underCi())                                                                                    \
            QFAIL("missing under CI, which must provide it: " what);                                                   \
        QSKIP("missing: " what);                                                                                       \
    } while (false)
