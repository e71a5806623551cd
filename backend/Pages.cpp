/*
 * Builds the site's HTML pages as complete UTF-8 documents through one helper, page(), which wraps
 * a title, extra CSS and body markup. The full pages share kFullStyle and end with kLabNote, while
 * the banner and notice pages set fixed panel sizes with no margin and hidden overflow. Links
 * point back to the routes the server answers.
 */
#include "Pages.h"

namespace vesk::backend {
namespace {

// Inputs are inserted as given, without escaping; style is appended after the shared font rule
// inside body{...}, so it must be CSS declarations separated by ';'.
std::string page(const std::string& title, const std::string& style, const std::string& body) {
  return "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>" + title +
         "</title><style>body{font-family:sans-serif;" + style + "}</style></head>\n<body>" + body +
         "</body></html>\n";
}

const char* kFullStyle = "margin:2em;color:#223;background:#f4f8fc";
// Appended after the body of every full page.
const char* kLabNote = "<p><small>演示服务：所有账号与服务器均为测试数据。</small></p>";

}  // namespace

// Ampersands inside the href attributes are written as &amp; so the query strings survive HTML
// parsing.
std::string homePage() {
  return page("VESK加速器", kFullStyle,
              std::string("<h1>VESK加速器</h1><p>海外网络加速服务。</p><ul>"
                          "<li><a href=\"/member.php?mod=register\">免费注册</a></li>"
                          "<li><a href=\"/member.php?mod=logging&amp;action=login&amp;"
                          "viewlostpw=1\">找回密码</a></li>"
                          "<li><a href=\"/index.php?g=User&amp;m=Orderservice&amp;a=index\">"
                          "续费升级VIP</a></li></ul>") +
                  kLabNote);
}

std::string registerPage() {
  return page("免费注册", kFullStyle,
              std::string("<h1>免费注册</h1><p>注册即可获得免费体验账号（免费区线路）。</p>"
                          "<form><p>用户名 <input name=\"username\"></p>"
                          "<p>密码 <input name=\"password\" type=\"password\"></p>"
                          "<p><button type=\"button\">注册</button></p></form>") +
                  kLabNote);
}

std::string lostPasswordPage() {
  return page("找回密码", kFullStyle,
              std::string("<h1>找回密码</h1><form><p>用户名或邮箱 <input name=\"email\"></p>"
                          "<p><button type=\"button\">发送重置邮件</button></p></form>") +
                  kLabNote);
}

std::string orderPage() {
  return page("续费升级", kFullStyle,
              std::string("<h1>续费升级VIP</h1><table border=\"1\" cellpadding=\"6\">"
                          "<tr><th>套餐</th><th>价格</th><th>线路</th></tr>"
                          "<tr><td>VIP月付</td><td>30元</td><td>全部地区</td></tr>"
                          "<tr><td>VIP年付</td><td>300元</td><td>全部地区</td></tr>"
                          "</table>") +
                  kLabNote);
}

std::string bannerPage() {
  // Width and height match the 732 x 57 panel; a line-height of 57px centres the single text line
  // vertically.
  return page("广告", "margin:0;overflow:hidden;width:732px;height:57px;background:#1e6fd9;color:#fff",
              "<div style=\"line-height:57px;text-align:center;font-size:20px\">"
              "VESK加速器 — 升级VIP，畅享全部地区高速线路</div>");
}

// The relative image source "images/notice.png", resolved against "/notice", becomes
// "/images/notice.png", the path the server registers as kNoticeImagePath.
std::string noticePage() {
  return page("公告", "margin:0;overflow:hidden;width:330px;height:318px;font-size:13px;background:#fff",
              "<div style=\"padding:8px\"><p><img src=\"images/notice.png\" width=\"48\" height=\"48\" "
              "alt=\"\" style=\"vertical-align:middle\"> <b>系统公告</b></p><ul style=\"padding-left:18px\">"
              "<li>新增香港、日本高速线路。</li>"
              "<li>免费用户可使用“免费”区线路。</li>"
              "<li>连接失败时请尝试更换连接方式（PPTP、L2TP、OpenVPN）。</li>"
              "</ul></div>");
}

}  // namespace vesk::backend
