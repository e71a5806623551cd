#include "qt/LightPanel.h"

#include <QBuffer>
#include <QImageReader>
#include <QTextDocument>

namespace vesk::qt {

namespace {

QString q(const std::string& s) {
  return QString::fromStdString(s);
}

// A picture from the bytes, or a null image when it is no picture of the web's common formats or
// too large to show. Other decoders (whatever plug-ins are installed) never see the bytes.
QImage decodeImage(const std::string& bytes) {
  QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  const QByteArray format = QImageReader::imageFormat(&buffer);
  if (format != "png" && format != "jpeg" && format != "gif" && format != "bmp") return {};
  QImageReader reader(&buffer, format);
  const QSize size = reader.size();
  if (size.isValid() &&
      (size.width() > LightPanel::kMaxImageSide || size.height() > LightPanel::kMaxImageSide))
    return {};
  return reader.read();
}

}  // namespace

LightPanel::LightPanel(ui::WebPanel& panel, PanelServices services, QWidget* parent)
    : QTextBrowser(parent), panel_(panel), services_(services) {
  // Links are ours to open: the view never navigates, and never to a local file.
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setContextMenuPolicy(panel.settings.contextMenu ? Qt::DefaultContextMenu : Qt::NoContextMenu);
  setFrameStyle(QFrame::NoFrame);
  const auto bars = panel.settings.scrollBars ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
  setHorizontalScrollBarPolicy(bars);
  setVerticalScrollBarPolicy(bars);
  connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) { linkClicked(url); });
  follow();
  observation_ = panel.observe([this](ui::Component&, ui::Prop p) {
    if (p == ui::Prop::Html || p == ui::Prop::Url) follow();
  });
}

LightPanel::~LightPanel() = default;

void LightPanel::follow() {
  loader_.reset();
  const std::string& url = panel_.url();
  if (url.empty() || url == "about:blank") {
    pageUrl_.clear();
    images_.clear();
    setHtml(q(panel_.html()));
    return;
  }
  if (services_.loop == nullptr || services_.codePage == nullptr) {
    pageUrl_ = url;
    images_.clear();
    setHtml(q(net::pageFailedHtml(url)));
    return;
  }
  // The window's text (the waiting text) stays until the page is there.
  loader_ = std::make_unique<net::PageLoader>(*services_.loop, url, net::PageLimits{}, net::kPageLoadTotalMs,
                                              *services_.codePage,
                                              [this](net::WebPage page) { loaded(std::move(page)); });
}

void LightPanel::loaded(net::WebPage page) {
  pageUrl_ = page.url;
  images_.clear();
  if (!page.ok) {
    setHtml(q(net::pageFailedHtml(page.url)));
    return;
  }
  for (const auto& img : page.images) {
    QImage image = decodeImage(img.bytes);
    if (!image.isNull()) images_.emplace(img.url, std::move(image));
  }
  setHtml(q(page.html));
}

QVariant LightPanel::loadResource(int type, const QUrl& name) {
  // Only the pictures fetched with the page: no file, style sheet or other address is read.
  if (type != QTextDocument::ImageResource || pageUrl_.empty()) return {};
  auto it = images_.find(net::resolveUrl(pageUrl_, name.toEncoded().toStdString()));
  return it == images_.end() ? QVariant() : QVariant(it->second);
}

void LightPanel::linkClicked(const QUrl& url) {
  const std::string address = net::resolveUrl(pageUrl_, url.toEncoded().toStdString());
  // In-page anchors and addresses that are no web page lead nowhere.
  if (address.empty() || url.toString().startsWith('#')) return;
  panel_.clickLink(address);
}

}  // namespace vesk::qt
