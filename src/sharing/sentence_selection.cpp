#include "sentence_selection.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace sharing {

namespace {

// The talker of the XDR sentences made from the antenna's attitude: an
// integrated instrument, as chart software expects for transducers.
constexpr std::string_view DERIVED_TALKER = "II";

// A standard sentence: a two-letter talker and a three-letter type;
// proprietary ones begin with "P" ($PFEC, $PMMCR) and are never passed on.
bool is_standard(std::string_view address)
{
    return address.size() == 5 && address[0] != 'P' && std::all_of(address.begin(), address.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

bool is_number(std::string_view field)
{
    if (field.empty() || field.size() > 32)
        return false;
    std::string text(field);
    char* end = nullptr;
    std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size();
}

// What tells apart the sentences of one type that come together in one
// epoch, so that each is limited on its own: the signal of a GSV group,
// the system of a GSA, the first transducer of an XDR.
std::string rate_key(std::string_view address, std::vector<std::string_view> const& fields)
{
    std::string key(address);
    auto const type = address.substr(address.size() - 3);
    if (type == "GSV" && fields.size() >= 4 && fields.size() % 4 == 0)
        key.append(":").append(fields.back());
    else if (type == "GSA" && fields.size() >= 18)
        key.append(":").append(fields[17]);
    else if (type == "XDR" && fields.size() >= 4)
        key.append(":").append(fields[3]);
    return key;
}

// A GSV group numbers its messages; the GSA sentences of one epoch (one
// per system) follow each other.
GroupPart group_part(std::string_view type, std::vector<std::string_view> const& fields)
{
    if (type == "GSV")
        return fields.size() >= 2 && fields[1] != "1" ? GroupPart::Following : GroupPart::First;
    if (type == "GSA")
        return GroupPart::Following;
    return GroupPart::First;
}

}

SentenceSelection::SentenceSelection(SharingSettings const& settings)
    : m_types(settings.sentences)
    , m_talker_gp(settings.talker_gp)
{
    for (auto const& [type, limit] : settings.rate_limits_ms)
        m_limits.emplace(type, std::chrono::milliseconds(limit));
    if (settings.older_instruments)
        m_floor = std::chrono::milliseconds(1000);
}

bool SentenceSelection::wanted(std::string_view type) const
{
    return std::find(m_types.begin(), m_types.end(), type) != m_types.end();
}

bool SentenceSelection::within_rate(
    std::string const& key, std::string_view type, Clock::time_point now, GroupPart part)
{
    if (part == GroupPart::Following && key == m_run_key)
        return m_run_sent;
    m_run_key = key;
    auto limit = m_floor;
    if (auto it = m_limits.find(type); it != m_limits.end())
        limit = std::max(limit, it->second);
    m_run_sent = true;
    if (limit.count() > 0) {
        // A tenth of the limit is left to the antenna's own timing, so a
        // sentence sent once a second is not dropped every other time.
        auto const slack = limit / 10;
        auto it = m_last_sent.find(key);
        if (it != m_last_sent.end() && now - it->second < limit - slack)
            m_run_sent = false;
    }
    if (m_run_sent)
        m_last_sent[key] = now;
    return m_run_sent;
}

void SentenceSelection::emit(std::string_view address, std::string_view rest, std::string& out) const
{
    std::string body;
    body.reserve(address.size() + rest.size());
    if (m_talker_gp)
        body.append("GP").append(address.substr(2));
    else
        body.append(address);
    body.append(rest);
    append_sentence(out, body);
}

std::size_t SentenceSelection::select(Sentence const& sentence, Clock::time_point now, std::string& out)
{
    if (sentence.address == "PFEC")
        return attitude_as_xdr(sentence, now, out);
    if (!is_standard(sentence.address))
        return 0;
    auto const type = sentence.address.substr(2);
    if (!wanted(type)
        || !within_rate(rate_key(sentence.address, sentence.fields), type, now, group_part(type, sentence.fields)))
        return 0;
    emit(sentence.address, sentence.body.substr(sentence.address.size()), out);
    return 1;
}

// $PFEC,GPatt,heading,pitch,roll: pitch and roll in degrees as PTCH and
// ROLL; $PFEC,GPhve,heave: heave in metres as HEAVE. Only readable values
// go, each as the antenna wrote it.
std::size_t SentenceSelection::attitude_as_xdr(Sentence const& sentence, Clock::time_point now, std::string& out)
{
    if (!wanted("XDR") || sentence.fields.empty())
        return 0;
    std::string rest;
    std::string first;
    auto group = [&](char const* kind, std::string_view value, char const* unit, char const* name) {
        if (!is_number(value))
            return;
        rest.append(",").append(kind).append(",").append(value).append(",").append(unit).append(",").append(name);
        if (first.empty())
            first = name;
    };
    auto const& f = sentence.fields;
    if (f[0] == "GPatt") {
        group("A", f.size() > 2 ? f[2] : std::string_view(), "D", "PTCH");
        group("A", f.size() > 3 ? f[3] : std::string_view(), "D", "ROLL");
    } else if (f[0] == "GPhve") {
        group("D", f.size() > 1 ? f[1] : std::string_view(), "M", "HEAVE");
    }
    if (rest.empty())
        return 0;
    std::string address = std::string(DERIVED_TALKER) + "XDR";
    if (!within_rate(address + ":" + first, "XDR", now, GroupPart::First))
        return 0;
    emit(address, rest, out);
    return 1;
}

}
