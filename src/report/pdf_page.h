#pragma once

// A column of text and pictures running down A4 pages: each call places
// its block under the previous one and starts a new page when the block
// would not fit. Text is set with pango, so every script shapes and runs
// in its own direction.

#include <cairo.h>
#include <string>
#include <utility>
#include <vector>

#include "report_texts.h"

namespace report {

inline constexpr double A4_WIDTH_PT = 595.28;
inline constexpr double A4_HEIGHT_PT = 841.89;

class PdfPage {
public:
    PdfPage(cairo_t* cr, Language language);

    cairo_t* cairo() const { return m_cr; }
    double width() const;

    void heading(std::string const& text, double size);
    void paragraph(std::string const& text, double size, bool italic = false);
    void caption(std::string const& text);
    void badge(std::string const& text, double r, double g, double b);
    void gap(double points) { m_y += points; }
    // Two columns of label and value.
    void table(std::vector<double> const& columns, std::vector<std::string> const& header,
        std::vector<std::pair<std::string, std::string>> const& rows);
    void grid(std::vector<double> const& columns, std::vector<std::string> const& header,
        std::vector<std::vector<std::string>> const& rows);
    void verdict_row(std::string const& title, std::string const& verdict, double r, double g, double b,
        std::string const& detail, std::string const& advice);

    // Room for a picture `height` points tall; its top left corner.
    std::pair<double, double> reserve(double height);
    void text_left(
        std::string const& text, double x, double y, double size, double r = 0.15, double g = 0.15, double b = 0.15);
    void text_centred(std::string const& text, double x, double y, double size);

    void next_page();
    void finish();

private:
    double measure(std::string const& text, double size, double width, bool bold = false) const;
    void draw_text(
        std::string const& text, double x, double y, double size, double width, bool bold = false, bool italic = false);
    void footer();

    cairo_t* m_cr;
    Language m_language;
    double m_y;
    int m_page = 1;
};

}
