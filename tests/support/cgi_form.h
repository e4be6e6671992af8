// Forms posted to the administration interface run as a CGI child: the
// fields URL-encoded as a browser sends them, and the request that the
// interface's own pages make (same origin).
#ifndef MARLPOST_TEST_CGI_FORM_H
#define MARLPOST_TEST_CGI_FORM_H

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "cgi_home.h"

namespace cgihome {
using Fields = std::vector<std::pair<std::string, std::string>>;
inline const char kOwnPage[] = "HTTP_TAVRIN_MARLPOST_ADMIN=1";

inline std::string FormEncode(const std::string &s)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (isalnum(c) || c == '-' || c == '_' || c == '.') out += static_cast<char>(c);
        else out += std::string("%") + hex[c >> 4] + hex[c & 15];
    }
    return out;
}
inline std::string FormBody(const Fields &f)
{
    std::string body;
    for (const auto &[n, v] : f) body += (body.empty() ? "" : "&") + FormEncode(n) + "=" + FormEncode(v);
    return body;
}
inline Answer PostForm(CgiHome &h, const Fields &f)
{
    const std::string body = FormBody(f);
    return h.Run({"REQUEST_METHOD=POST", "CONTENT_LENGTH=" + std::to_string(body.size()),
                  "CONTENT_TYPE=application/x-www-form-urlencoded", kOwnPage},
                 body);
}
// The form's fields with more in place: a field of more replaces the
// form's own of that name, the others are added.
inline Fields FieldsWith(Fields f, const Fields &more)
{
    const size_t own = f.size();
    for (const auto &m : more) {
        bool replaced = false;
        for (size_t i = 0; i < own && !replaced; ++i)
            if (f[i].first == m.first) f[i].second = m.second, replaced = true;
        if (!replaced) f.push_back(m);
    }
    return f;
}
}  // namespace cgihome

#endif
