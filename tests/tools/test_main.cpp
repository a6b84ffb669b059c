// SPDX-License-Identifier: GPL-3.0-or-later
// The network tests need a QCoreApplication: the HTTPS client and the local test server run
// their event loops on it.
#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
