// A generator handle with an open document whose output stays in memory, for
// tests that read back exactly what an operation wrote.
#pragma once

#include <gtest/gtest.h>

#include <string>

struct GenHandle;

class MemoryDocument : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Everything written since the document began (or since the buffer was last emptied).
    std::string written() const;
    GenHandle* h = nullptr;
};
