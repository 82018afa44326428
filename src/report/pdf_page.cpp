/*
 * Lays out the report's text from the top of an A4 page downwards, with Pango on a cairo context.
 * m_y is the shared cursor: a block measures its text, takes its height through reserve(), which
 * starts a new page when needed, and then draws at the place returned. heading() moves the cursor
 * itself, while the two placed-text methods leave it alone. finish() must come after the last
 * block, since it closes the last page.
 */
#include "pdf_page.h"

#include <pango/pangocairo.h>

namespace report {

namespace {

constexpr double MARGIN = 48;
// Blocks stop here, which leaves room for the footer drawn 36 points above the page's edge.
constexpr double BOTTOM = A4_HEIGHT_PT - 56;
constexpr char const* FAMILY = "DejaVu Sans";

// The caller owns the returned layout and must release it with g_object_unref. A width of 0 means
// no wrapping.
PangoLayout* layout_for(cairo_t* cr, std::string const& text, double size, double width, bool bold, bool italic)
{
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, FAMILY);
    // Pango counts in 1/1024 units, so size 10 is passed as 10240. The absolute size keeps the
    // text independent of the font map's resolution.
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    if (bold)
        pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
    if (italic)
        pango_font_description_set_style(font, PANGO_STYLE_ITALIC);
    pango_layout_set_font_description(layout, font);
    // The layout keeps its own copy of the description, so this one can be freed at once.
    pango_font_description_free(font);
    if (width > 0) {
        pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    }
    pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
    return layout;
}

}

PdfPage::PdfPage(cairo_t* cr, Language language)
    : m_cr(cr)
    , m_language(language)
    , m_y(MARGIN)
{
}

double PdfPage::width() const { return A4_WIDTH_PT - 2 * MARGIN; }

// Gives the height the text takes once wrapped, which holds for a later drawing only if size,
// width and weight are the same.
double PdfPage::measure(std::string const& text, double size, double width, bool bold) const
{
    PangoLayout* layout = layout_for(m_cr, text, size, width, bold, false);
    int w = 0, h = 0;
    pango_layout_get_size(layout, &w, &h);
    g_object_unref(layout);
    return static_cast<double>(h) / PANGO_SCALE;
}

void PdfPage::draw_text(std::string const& text, double x, double y, double size, double width, bool bold, bool italic)
{
    PangoLayout* layout = layout_for(m_cr, text, size, width, bold, italic);
    // Right-to-left text sits against the right edge of its box.
    if (right_to_left(m_language) && width > 0)
        pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT);
    // The point is the top left corner of the layout, not a baseline. The colour is whatever was
    // last set on the context, so callers set it first.
    cairo_move_to(m_cr, x, y);
    pango_cairo_show_layout(m_cr, layout);
    g_object_unref(layout);
}

std::pair<double, double> PdfPage::reserve(double height)
{
    if (m_y + height > BOTTOM)
        next_page();
    // Read after the possible page break, which puts the cursor back at the top margin. A block is
    // not split, so its whole height moves to the new page.
    std::pair<double, double> const at { MARGIN, m_y };
    m_y += height;
    return at;
}

void PdfPage::heading(std::string const& text, double size)
{
    double const h = measure(text, size, width(), true);
    // A heading never ends a page alone.
    if (m_y + h + 60 > BOTTOM)
        next_page();
    // Set after the possible page break, because footer() leaves its own grey on the context. The
    // other blocks also choose their colour after reserve() for this reason.
    cairo_set_source_rgb(m_cr, 0.05, 0.2, 0.35);
    draw_text(text, MARGIN, m_y, size, width(), true);
    m_y += h + 4;
}

void PdfPage::paragraph(std::string const& text, double size, bool italic)
{
    double const h = measure(text, size, width());
    auto const [x, y] = reserve(h + 3);
    cairo_set_source_rgb(m_cr, 0.15, 0.15, 0.15);
    draw_text(text, x, y, size, width(), false, italic);
}

void PdfPage::caption(std::string const& text)
{
    double const h = measure(text, 8.5, width(), true);
    auto const [x, y] = reserve(h + 3);
    cairo_set_source_rgb(m_cr, 0.3, 0.3, 0.3);
    draw_text(text, x, y, 8.5, width(), true);
}

void PdfPage::badge(std::string const& text, double r, double g, double b)
{
    double const h = measure(text, 9.5, width(), true);
    auto const [x, y] = reserve(h + 8);
    cairo_set_source_rgb(m_cr, r, g, b);
    cairo_rectangle(m_cr, x, y + 1, 4, h);
    cairo_fill(m_cr);
    // The text takes the bar's colour, as the source is not changed in between.
    draw_text(text, x + 9, y + 1, 9.5, width() - 9, true);
}

void PdfPage::table(std::vector<double> const& columns, std::vector<std::string> const& header,
    std::vector<std::pair<std::string, std::string>> const& rows)
{
    std::vector<std::vector<std::string>> cells;
    cells.reserve(rows.size());
    for (auto const& [label, value] : rows)
        cells.push_back({ label, value });
    grid(columns, header, cells);
}

// Columns are fractions of the page's usable width, so they should add up to 1 at most. Cells
// beyond the last column are ignored.
void PdfPage::grid(std::vector<double> const& columns, std::vector<std::string> const& header,
    std::vector<std::vector<std::string>> const& rows)
{
    auto row_height = [&](std::vector<std::string> const& row, bool bold) {
        double h = 0;
        // The tallest cell sets the row's height. The 6 points taken off are the 3 of padding on
        // each side of a cell: a column 200 wide wraps its text at 194.
        for (std::size_t c = 0; c < row.size() && c < columns.size(); ++c)
            h = std::max(h, measure(row[c], 8.5, columns[c] * width() - 6, bold));
        return h + 5;
    };
    auto draw_row = [&](std::vector<std::string> const& row, bool bold, bool shaded) {
        double const h = row_height(row, bold);
        // Each row is reserved on its own, so a table can continue on the next page between two
        // rows but not inside one.
        auto const [x, y] = reserve(h);
        if (shaded) {
            cairo_set_source_rgb(m_cr, 0.94, 0.95, 0.97);
            cairo_rectangle(m_cr, x, y, width(), h);
            cairo_fill(m_cr);
        }
        cairo_set_source_rgb(m_cr, 0.15, 0.15, 0.15);
        double at = x;
        for (std::size_t c = 0; c < row.size() && c < columns.size(); ++c) {
            draw_text(row[c], at + 3, y + 2.5, 8.5, columns[c] * width() - 6, bold || c == 0);
            at += columns[c] * width();
        }
    };
    if (!header.empty())
        draw_row(header, true, true);
    // Every second row is shaded, and only in a table without a header, whose own shading would
    // otherwise compete.
    for (std::size_t i = 0; i < rows.size(); ++i)
        draw_row(rows[i], false, header.empty() && i % 2 == 1);
    m_y += 4;
}

void PdfPage::verdict_row(std::string const& title, std::string const& verdict, double r, double g, double b,
    std::string const& detail, std::string const& advice)
{
    double const text_width = width() - 110;
    // The whole height is added up first so that the box and its texts stay on one page. It must
    // follow the steps used below: with a title of 12, a detail of 20 and an advice of 10, h is
    // 50, the detail starts at 14, the advice at 36, and the text ends at 46.
    double h = measure(title, 10, text_width, true) + measure(detail, 8.5, text_width) + 6;
    if (!advice.empty())
        h += measure(advice, 8.5, text_width) + 2;
    auto const [x, y] = reserve(h + 4);
    cairo_set_source_rgb(m_cr, r, g, b);
    cairo_rectangle(m_cr, x, y, 100, 18);
    cairo_fill(m_cr);
    cairo_set_source_rgb(m_cr, 1, 1, 1);
    draw_text(verdict, x + 4, y + 3, 9, 92, true);
    cairo_set_source_rgb(m_cr, 0.1, 0.1, 0.1);
    double at = y;
    draw_text(title, x + 110, at, 10, text_width, true);
    at += measure(title, 10, text_width, true) + 2;
    cairo_set_source_rgb(m_cr, 0.3, 0.3, 0.3);
    draw_text(detail, x + 110, at, 8.5, text_width);
    at += measure(detail, 8.5, text_width) + 2;
    if (!advice.empty()) {
        cairo_set_source_rgb(m_cr, 0.1, 0.1, 0.1);
        draw_text(advice, x + 110, at, 8.5, text_width, false, true);
    }
}

void PdfPage::text_left(std::string const& text, double x, double y, double size, double r, double g, double b)
{
    cairo_set_source_rgb(m_cr, r, g, b);
    // A width of 0 also skips the right alignment of right-to-left languages, so x stays the left
    // edge.
    draw_text(text, x, y, size, 0);
}

void PdfPage::text_centred(std::string const& text, double x, double y, double size)
{
    PangoLayout* layout = layout_for(m_cr, text, size, 0, false, false);
    int w = 0, h = 0;
    pango_layout_get_size(layout, &w, &h);
    cairo_set_source_rgb(m_cr, 0.2, 0.2, 0.2);
    // Half the measured size is taken off both ways: a text of 40 by 10 centred on (100, 50)
    // starts at (80, 45).
    cairo_move_to(m_cr, x - static_cast<double>(w) / PANGO_SCALE / 2, y - static_cast<double>(h) / PANGO_SCALE / 2);
    pango_cairo_show_layout(m_cr, layout);
    g_object_unref(layout);
}

void PdfPage::footer()
{
    cairo_set_source_rgb(m_cr, 0.4, 0.4, 0.4);
    std::string const label = "Corvel Stelo · " + std::string(text(m_language, "Rapport d'installation")) + " · "
        + std::string(text(m_language, "Page")) + " " + std::to_string(m_page);
    draw_text(label, MARGIN, A4_HEIGHT_PT - 36, 7.5, width());
}

void PdfPage::next_page()
{
    // The footer must be drawn before cairo_show_page, which ends the page, and before the number
    // goes up.
    footer();
    cairo_show_page(m_cr);
    ++m_page;
    m_y = MARGIN;
}

void PdfPage::finish()
{
    // The last page does not pass through next_page(), so it gets its footer and is emitted here.
    footer();
    cairo_show_page(m_cr);
}

}
