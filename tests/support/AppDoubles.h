#pragma once
// Test stand-ins for the application context's services: a login client that answers from a
// function and a start-up repair that does what the test says (nothing by default).
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "app/AppContext.h"

namespace vesk::test {

// check(user, password, answer) runs as the attempt's exchange, on the login task's thread (so
// it may block, or hand calls to the UI thread with synchronize); its result is the verdict.
class ScriptedLogin : public app::LoginClient {
 public:
  using Check =
      std::function<bool(const std::string& user, const std::string& password, std::string& answer)>;
  explicit ScriptedLogin(Check check) : check_(std::move(check)) {}

  std::unique_ptr<app::LoginAttempt> begin(const std::string& user, const std::string& password) override {
    return std::make_unique<Attempt>(check_, user, password);
  }

 private:
  class Attempt : public app::LoginAttempt {
   public:
    Attempt(Check check, std::string user, std::string password)
        : check_(std::move(check)), user_(std::move(user)), password_(std::move(password)) {}
    void exchange(ui::BackgroundTask::Worker&) override { accepted_ = check_(user_, password_, answer_); }
    bool verdict(std::string& answer) override {
      answer = answer_;
      return accepted_;
    }

   private:
    Check check_;
    std::string user_, password_, answer_;
    bool accepted_ = false;
  };
  Check check_;
};

class ScriptedRepair : public app::RepairService {
 public:
  explicit ScriptedRepair(std::function<void()> repair = {}) : repair_(std::move(repair)) {}
  void repairRasServices() override {
    if (repair_) repair_();
  }

 private:
  std::function<void()> repair_;
};

// Puts the stand-ins in place of the program's own.
inline void scriptLogin(app::AppContext& ctx, ScriptedLogin::Check check) {
  ctx.loginClient = std::make_unique<ScriptedLogin>(std::move(check));
}
inline void scriptRepair(app::AppContext& ctx, std::function<void()> repair = {}) {
  ctx.repairService = std::make_unique<ScriptedRepair>(std::move(repair));
}

}  // namespace vesk::test
