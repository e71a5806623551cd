#pragma once
// The Qt skin: builds a window of widgets for each window class when it is created.
#include <memory>
#include <vector>

#include "app/AppContext.h"
#include "qt/QtBind.h"

namespace vesk::qt {

class QtSkin : public app::Skin {
 public:
  ~QtSkin() override;
  void loginCreated(app::TFrmLogin& f) override;
  void updateCreated(app::TFrmUpdate& f) override;
  void mainCreated(app::TFrmMain& f) override;

  FormWidget* loginWidget() const { return login_; }
  FormWidget* updateWidget() const { return update_; }
  FormWidget* mainWidget() const { return main_; }

 private:
  std::vector<std::unique_ptr<FormWidget>> windows_;
  FormWidget* login_ = nullptr;
  FormWidget* update_ = nullptr;
  FormWidget* main_ = nullptr;
};

}  // namespace vesk::qt
