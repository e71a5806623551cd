#pragma once
// The light web panel: a rich-text view instead of a browser engine. It shows what the window
// wrote (the waiting text) until the page it was sent to has loaded on a worker thread, then the
// page with its images; a page that cannot be loaded leaves a short notice with a link. Links
// open in the user's browser (through the panel's link event). No scripts, no style sheets or
// files other than the page's images, no scroll bars.
#include <QImage>
#include <QTextBrowser>
#include <map>
#include <memory>
#include <string>

#include "net/PageLoader.h"
#include "ui/Form.h"

namespace vesk::platform {
class CodePage;
}

namespace vesk::qt {

// What a light panel needs to load pages: the loop its loader hands over through, the code page
// of GBK pages. Without them it shows the window's text and a link to the page.
struct PanelServices {
  ui::MessageLoop* loop = nullptr;
  const platform::CodePage* codePage = nullptr;
};

class LightPanel : public QTextBrowser {
  Q_OBJECT

 public:
  LightPanel(ui::WebPanel& panel, PanelServices services, QWidget* parent);
  ~LightPanel() override;

  // Pictures too large to show are left out (the allocation is refused before it is made).
  static constexpr int kMaxImageSide = 4096;

 protected:
  QVariant loadResource(int type, const QUrl& name) override;

 private:
  void follow();  // shows what the component holds now
  void loaded(net::WebPage page);
  void linkClicked(const QUrl& url);

  ui::WebPanel& panel_;
  PanelServices services_;
  std::unique_ptr<net::PageLoader> loader_;
  std::string pageUrl_;                   // the address the shown document's links resolve against
  std::map<std::string, QImage> images_;  // by absolute address
  ui::Connection observation_;            // first to end: no change reaches a panel being taken down
};

}  // namespace vesk::qt
