#pragma once
// A test suite that shares one lab (label netns; root): brought up before the suite's first test,
// taken down after its last. When it does not come up, lab_ stays empty and labError_ says why,
// for the tests to report.
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "support/Lab.h"
#include "support/Netns.h"

namespace vesk::test {

class LabSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { upLab(); }
  static void TearDownTestSuite() { lab_.reset(); }

  // As root only: brings the lab up, then runs prepare on it (a suite's own additions).
  static void upLab(const std::function<void(Lab&)>& prepare = {}) {
    labError_.clear();
    if (!runningAsRoot()) return;
    try {
      lab_ = std::make_unique<Lab>();
      if (prepare) prepare(*lab_);
    } catch (const std::exception& e) {
      labError_ = e.what();
    }
  }

  static inline std::unique_ptr<Lab> lab_;
  static inline std::string labError_;
};

}  // namespace vesk::test
