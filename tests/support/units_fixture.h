// Test support: a fixture that runs the unit initialisation around each test
// and installs a recording clipboard and an in-memory registry.
#pragma once

#include <gtest/gtest.h>

#include "app/units.h"
#include "platform/clipboard.h"
#include "platform/registry.h"

namespace zembo::testing {

class UnitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeUnits();
    auto clipboard = std::make_unique<RecordingClipboardBackend>();
    clipboard_ = clipboard.get();
    SetClipboardBackend(std::move(clipboard));
    auto registry = std::make_unique<MemoryRegistryBackend>();
    registry_ = registry.get();
    SetRegistryBackend(std::move(registry));
  }
  void TearDown() override {
    FinalizeUnits();
    SetRegistryBackend(nullptr);
  }

  RecordingClipboardBackend* clipboard_ = nullptr;
  MemoryRegistryBackend* registry_ = nullptr;
};

}  // namespace zembo::testing
