/*
 * Supplies the report's wording in five languages and converts between language codes and the
 * enumeration. A French string is both a text and the key of its row: text() searches the table
 * for it and returns the column of the wanted language, or the French itself when no row matches.
 * The table and the code lists are constants, so the functions share no changing state and need no
 * order of calls. Limits quoted in the threshold sentences are only words here; nothing in this
 * code compares a measurement with them.
 */
#include "report_texts.h"

#include <array>

namespace report {

namespace {

// The same wording in each language. Rows are filled by position and the fields share one type, so
// reordering the fields, or two strings within a row, still compiles but puts text under the wrong
// language. A row with too few strings compiles as well: the fields left over become empty views,
// and text() returns that empty view instead of falling back to French. The views refer to string
// literals, so a row owns no memory.
struct Entry {
    // Search key as well as French text, so it must be unique: of two rows with the same French,
    // the later is never reached. A word that needs two translations needs two French wordings.
    // Editing this string, even a limit inside a threshold sentence, changes the key, and the
    // strings passed to text() must change with it.
    std::string_view fr;
    // Not searched: asking text() for "Summary" finds no row and gives "Summary" back, whatever
    // the language.
    std::string_view en;
    // Numbers are written by hand in the style of the language: the GNSS heading limit reads 0,5°
    // here and 0.5° in English. No field is derived from another, so a changed limit has to be
    // edited in each column.
    std::string_view es;
    std::string_view it;
    // Held in reading order, with Latin names such as RTK mixed in; nothing here reverses it for
    // display. right_to_left() tells a caller that this language is in use.
    std::string_view ar;
};

// clang-format off
constexpr Entry TEXTS[] = {
    { "Rapport d'installation", "Installation report", "Informe de instalación", "Rapporto di installazione", "تقرير التركيب" },
    { "Synthèse", "Summary", "Resumen", "Sintesi", "الخلاصة" },
    { "Identité", "Identity", "Identidad", "Identità", "الهوية" },
    { "Ciel", "Sky", "Cielo", "Cielo", "السماء" },
    { "Fix", "Fix", "Fix", "Fix", "التثبيت" },
    { "RTK", "RTK", "RTK", "RTK", "RTK" },
    { "Position au ponton", "Position at the dock", "Posición en el pantalán", "Posizione in banchina", "الموقع عند الرصيف" },
    { "Cap et attitude", "Heading and attitude", "Rumbo y actitud", "Prua e assetto", "الاتجاه والوضعية" },
    { "Montage", "Mounting", "Montaje", "Montaggio", "التثبيت الميكانيكي" },
    { "Compas", "Compass", "Compás", "Bussola", "البوصلة" },
    { "Corrections", "Corrections", "Correcciones", "Correzioni", "التصحيحات" },
    { "Conforme", "Pass", "Conforme", "Conforme", "مطابق" },
    { "À surveiller", "Attention", "A vigilar", "Da tenere d'occhio", "يحتاج متابعة" },
    { "Non conforme", "Fail", "No conforme", "Non conforme", "غير مطابق" },
    { "Mesuré", "Measured", "Medido", "Misurato", "المقاس" },
    { "Seuil", "Threshold", "Umbral", "Soglia", "الحد" },
    { "Verdict", "Verdict", "Veredicto", "Esito", "الحكم" },
    { "Conseil", "Advice", "Consejo", "Consiglio", "نصيحة" },
    { "non mesuré", "not measured", "no medido", "non misurato", "غير مقاس" },
    { "Version de l'application", "Application version", "Versión de la aplicación", "Versione dell'applicazione", "إصدار التطبيق" },
    { "Antenne", "Antenna", "Antena", "Antenna", "الهوائي" },
    { "Micrologiciel", "Firmware", "Firmware", "Firmware", "البرنامج الثابت" },
    { "Configuration", "Configuration", "Configuración", "Configurazione", "الإعدادات" },
    { "Date", "Date", "Fecha", "Data", "التاريخ" },
    { "Durée", "Duration", "Duración", "Durata", "المدة" },
    { "Bateau", "Vessel", "Embarcación", "Imbarcazione", "المركب" },
    { "Installateur", "Installer", "Instalador", "Installatore", "المركِّب" },
    { "Notes", "Notes", "Notas", "Note", "ملاحظات" },
    { "Caster", "Caster", "Caster", "Caster", "الخادم" },
    { "Point de montage", "Mountpoint", "Punto de montaje", "Punto di montaggio", "نقطة التحميل" },
    { "Séance de mise en service", "Commissioning session", "Sesión de puesta en servicio", "Sessione di messa in servizio", "جلسة التشغيل" },
    { "Enregistrement ordinaire", "Ordinary recording", "Grabación ordinaria", "Registrazione ordinaria", "تسجيل عادي" },
    { "Étapes", "Steps", "Pasos", "Fasi", "الخطوات" },
    { "Étape sautée", "Step skipped", "Paso omitido", "Fase saltata", "خطوة متجاوزة" },
    { "Ponton immobile", "Still at the dock", "Inmóvil en el pantalán", "Fermo in banchina", "ثبات عند الرصيف" },
    { "Calibration du compas", "Compass calibration", "Calibración del compás", "Calibrazione della bussola", "معايرة البوصلة" },
    { "Tour complet", "Full turn", "Vuelta completa", "Giro completo", "دورة كاملة" },
    { "Période RTK", "RTK period", "Periodo RTK", "Periodo RTK", "فترة RTK" },
    { "Coordonnées", "Details", "Datos", "Dati", "البيانات" },
    { "Carte de C/N0 (dB-Hz) par azimut et élévation", "C/N0 map (dB-Hz) by azimuth and elevation", "Mapa de C/N0 (dB-Hz) por acimut y elevación", "Mappa C/N0 (dB-Hz) per azimut ed elevazione", "خريطة C/N0 (dB-Hz) حسب السمت والارتفاع" },
    { "Masque d'obstruction", "Obstruction mask", "Máscara de obstrucción", "Maschera di ostruzione", "قناع الحجب" },
    { "Part du ciel au-dessus de 10° masquée", "Share of the sky above 10° obstructed", "Parte del cielo por encima de 10° obstruida", "Quota di cielo sopra 10° ostruita", "نسبة السماء المحجوبة فوق 10°" },
    { "Secteurs masqués", "Obstructed sectors", "Sectores obstruidos", "Settori ostruiti", "القطاعات المحجوبة" },
    { "aucun", "none", "ninguno", "nessuno", "لا شيء" },
    { "jusqu'à", "up to", "hasta", "fino a", "حتى" },
    { "Satellites par constellation", "Satellites per constellation", "Satélites por constelación", "Satelliti per costellazione", "الأقمار حسب الكوكبة" },
    { "Constellation", "Constellation", "Constelación", "Costellazione", "الكوكبة" },
    { "vus", "seen", "vistos", "visti", "مرئية" },
    { "suivis", "tracked", "seguidos", "tracciati", "متتبعة" },
    { "C/N0 moyen", "Mean C/N0", "C/N0 medio", "C/N0 medio", "متوسط C/N0" },
    { "Temps jusqu'au premier fix", "Time to first fix", "Tiempo hasta el primer fix", "Tempo al primo fix", "زمن أول تثبيت" },
    { "Temps jusqu'au RTK flottant", "Time to RTK float", "Tiempo hasta RTK flotante", "Tempo a RTK float", "زمن الوصول إلى RTK عائم" },
    { "Temps jusqu'au RTK fixe", "Time to RTK fixed", "Tiempo hasta RTK fijo", "Tempo a RTK fixed", "زمن الوصول إلى RTK ثابت" },
    { "Part du temps par type de fix", "Share of time per fix type", "Parte del tiempo por tipo de fix", "Quota di tempo per tipo di fix", "نسبة الوقت حسب نوع التثبيت" },
    { "Plus longue période en RTK fixe", "Longest RTK fixed stretch", "Periodo más largo en RTK fijo", "Periodo più lungo in RTK fixed", "أطول فترة RTK ثابت" },
    { "Aucun fix", "No fix", "Sin fix", "Nessun fix", "بلا تثبيت" },
    { "GNSS", "GNSS", "GNSS", "GNSS", "GNSS" },
    { "DGNSS", "DGNSS", "DGNSS", "DGNSS", "DGNSS" },
    { "RTK flottant", "RTK float", "RTK flotante", "RTK float", "RTK عائم" },
    { "RTK fixe", "RTK fixed", "RTK fijo", "RTK fixed", "RTK ثابت" },
    { "Autre", "Other", "Otro", "Altro", "أخرى" },
    { "Dispersion des positions (m)", "Position scatter (m)", "Dispersión de posiciones (m)", "Dispersione delle posizioni (m)", "تشتت المواقع (م)" },
    { "Au ponton", "At the dock", "En el pantalán", "In banchina", "عند الرصيف" },
    { "En RTK fixe", "While RTK fixed", "En RTK fijo", "In RTK fixed", "أثناء RTK ثابت" },
    { "Positions", "Positions", "Posiciones", "Posizioni", "المواقع" },
    { "σ vertical", "σ up", "σ vertical", "σ verticale", "σ الرأسي" },
    { "Écart type du cap au repos", "Heading standard deviation at rest", "Desviación típica del rumbo en reposo", "Deviazione standard della prua a riposo", "الانحراف المعياري للاتجاه في السكون" },
    { "Source", "Source", "Fuente", "Sorgente", "المصدر" },
    { "Cap GNSS", "GNSS heading", "Rumbo GNSS", "Prua GNSS", "اتجاه GNSS" },
    { "Cap de la centrale d'attitude", "Attitude unit heading", "Rumbo de la central de actitud", "Prua dell'unità di assetto", "اتجاه وحدة الوضعية" },
    { "Cap du compas", "Compass heading", "Rumbo del compás", "Prua della bussola", "اتجاه البوصلة" },
    { "Roulis moyen au repos", "Mean roll at rest", "Balanceo medio en reposo", "Rollio medio a riposo", "متوسط الدحرجة في السكون" },
    { "Tangage moyen au repos", "Mean pitch at rest", "Cabeceo medio en reposo", "Beccheggio medio a riposo", "متوسط الميل في السكون" },
    { "Qualité de la calibration", "Calibration grade", "Calidad de la calibración", "Qualità della calibrazione", "جودة المعايرة" },
    { "Bonne", "Good", "Buena", "Buona", "جيدة" },
    { "Correcte", "Fair", "Correcta", "Discreta", "مقبولة" },
    { "Faible", "Weak", "Débil", "Scarsa", "ضعيفة" },
    { "Champ", "Field", "Campo", "Campo", "المجال" },
    { "Couverture", "Coverage", "Cobertura", "Copertura", "التغطية" },
    { "Déviation par secteur de 30° (°)", "Deviation by 30° sector (°)", "Desvío por sector de 30° (°)", "Deviazione per settore di 30° (°)", "الانحراف حسب قطاع 30° (°)" },
    { "avant calibration", "before calibration", "antes de la calibración", "prima della calibrazione", "قبل المعايرة" },
    { "après calibration", "after calibration", "después de la calibración", "dopo la calibrazione", "بعد المعايرة" },
    { "Plus grande déviation", "Largest deviation", "Mayor desvío", "Deviazione massima", "أكبر انحراف" },
    { "Cap GNSS (°)", "GNSS heading (°)", "Rumbo GNSS (°)", "Prua GNSS (°)", "اتجاه GNSS (°)" },
    { "Âge des corrections", "Correction age", "Edad de las correcciones", "Età delle correzioni", "عمر التصحيحات" },
    { "moyen", "mean", "media", "media", "المتوسط" },
    { "médian", "median", "mediana", "mediana", "الوسيط" },
    { "maximum", "maximum", "máximo", "massimo", "الأقصى" },
    { "Trames envoyées", "Frames sent", "Tramas enviadas", "Trame inviate", "الإطارات المرسلة" },
    { "Station de référence", "Reference station", "Estación de referencia", "Stazione di riferimento", "المحطة المرجعية" },
    { "Distance à la base", "Distance to the base", "Distancia a la base", "Distanza dalla base", "المسافة إلى القاعدة" },
    { "Page", "Page", "Página", "Pagina", "صفحة" },
    { "Calculé à partir de l'enregistrement", "Computed from the recording", "Calculado a partir de la grabación", "Calcolato dalla registrazione", "محسوب من التسجيل" },
    // Thresholds, as the report states them.
    { "au plus 25 % (attention jusqu'à 40 %)", "at most 25 % (attention up to 40 %)", "como máximo 25 % (atención hasta 40 %)", "al massimo 25 % (attenzione fino a 40 %)", "25 % كحد أقصى (متابعة حتى 40 %)" },
    { "premier fix en 60 s au plus (attention jusqu'à 180 s)", "first fix within 60 s (attention up to 180 s)", "primer fix en 60 s como máximo (atención hasta 180 s)", "primo fix entro 60 s (attenzione fino a 180 s)", "أول تثبيت خلال 60 ث (متابعة حتى 180 ث)" },
    { "RTK fixe en 120 s au plus après le début des corrections (attention jusqu'à 300 s)", "RTK fixed within 120 s of the corrections' start (attention up to 300 s)", "RTK fijo en 120 s como máximo tras el inicio de las correcciones (atención hasta 300 s)", "RTK fixed entro 120 s dall'inizio delle correzioni (attenzione fino a 300 s)", "RTK ثابت خلال 120 ث من بدء التصحيحات (متابعة حتى 300 ث)" },
    { "CEP95 au plus 2 cm en RTK fixe (attention jusqu'à 5 cm)", "CEP95 within 2 cm while RTK fixed (attention up to 5 cm)", "CEP95 como máximo 2 cm en RTK fijo (atención hasta 5 cm)", "CEP95 entro 2 cm in RTK fixed (attenzione fino a 5 cm)", "CEP95 لا يتجاوز 2 سم أثناء RTK ثابت (متابعة حتى 5 سم)" },
    { "écart type du cap GNSS au plus 0,5° (attention jusqu'à 1°)", "GNSS heading standard deviation within 0.5° (attention up to 1°)", "desviación típica del rumbo GNSS como máximo 0,5° (atención hasta 1°)", "deviazione standard della prua GNSS entro 0,5° (attenzione fino a 1°)", "الانحراف المعياري لاتجاه GNSS لا يتجاوز 0.5° (متابعة حتى 1°)" },
    { "roulis et tangage moyens au plus 1° (attention jusqu'à 3°)", "mean roll and pitch within 1° (attention up to 3°)", "balanceo y cabeceo medios como máximo 1° (atención hasta 3°)", "rollio e beccheggio medi entro 1° (attenzione fino a 3°)", "متوسط الدحرجة والميل لا يتجاوز 1° (متابعة حتى 3°)" },
    { "plus grande déviation après calibration au plus 3° (attention jusqu'à 6°)", "largest deviation after calibration within 3° (attention up to 6°)", "mayor desvío tras la calibración como máximo 3° (atención hasta 6°)", "deviazione massima dopo la calibrazione entro 3° (attenzione fino a 6°)", "أكبر انحراف بعد المعايرة لا يتجاوز 3° (متابعة حتى 6°)" },
    { "âge des corrections à 95 % au plus 5 s (attention jusqu'à 30 s)", "95 % of correction ages within 5 s (attention up to 30 s)", "edad de las correcciones al 95 % como máximo 5 s (atención hasta 30 s)", "età delle correzioni al 95 % entro 5 s (attenzione fino a 30 s)", "عمر التصحيحات عند 95 % لا يتجاوز 5 ث (متابعة حتى 30 ث)" },
    // Advice, one plain sentence for each item that is not a pass.
    { "Un obstacle masque une partie du ciel : déplacez l'antenne plus haut ou loin du mât et de la superstructure.", "An obstacle hides part of the sky: move the antenna higher or away from the mast and the superstructure.", "Un obstáculo oculta parte del cielo: coloque la antena más alta o lejos del mástil y de la superestructura.", "Un ostacolo nasconde parte del cielo: spostate l'antenna più in alto o lontano dall'albero e dalla sovrastruttura.", "عائق يحجب جزءًا من السماء: ارفع الهوائي أو أبعده عن الصاري والبنية العلوية." },
    { "Le fix tarde à venir : vérifiez la vue du ciel, le câble de l'antenne et le flux de corrections.", "The fix is slow to come: check the view of the sky, the antenna cable and the correction stream.", "El fix tarda en llegar: compruebe la vista del cielo, el cable de la antena y el flujo de correcciones.", "Il fix tarda ad arrivare: verificate la vista del cielo, il cavo dell'antenna e il flusso di correzioni.", "التثبيت بطيء: تحقق من رؤية السماء وكابل الهوائي وتدفق التصحيحات." },
    { "Les positions en RTK fixe sont trop dispersées : cherchez des surfaces réfléchissantes près de l'antenne et vérifiez la distance à la base.", "The RTK fixed positions are too scattered: look for reflecting surfaces near the antenna and check the distance to the base.", "Las posiciones en RTK fijo están demasiado dispersas: busque superficies reflectantes cerca de la antena y compruebe la distancia a la base.", "Le posizioni in RTK fixed sono troppo disperse: cercate superfici riflettenti vicino all'antenna e verificate la distanza dalla base.", "مواقع RTK الثابت متشتتة جدًا: ابحث عن أسطح عاكسة قرب الهوائي وتحقق من المسافة إلى القاعدة." },
    { "Aucune période en RTK fixe n'a été mesurée : configurez les corrections et refaites la période RTK au ponton.", "No RTK fixed period was measured: configure the corrections and repeat the RTK period at the dock.", "No se midió ningún periodo en RTK fijo: configure las correcciones y repita el periodo RTK en el pantalán.", "Nessun periodo in RTK fixed è stato misurato: configurate le correzioni e ripetete il periodo RTK in banchina.", "لم تُقَس أي فترة RTK ثابت: اضبط التصحيحات وأعد فترة RTK عند الرصيف." },
    { "Le cap bouge au repos : éloignez l'antenne des obstacles et des masses métalliques, et vérifiez qu'elle est bien fixée.", "The heading moves at rest: move the antenna away from obstacles and metal, and check that it is firmly fixed.", "El rumbo se mueve en reposo: aleje la antena de obstáculos y masas metálicas y compruebe que está bien fijada.", "La prua si muove a riposo: allontanate l'antenna da ostacoli e masse metalliche e verificate che sia ben fissata.", "الاتجاه يتحرك في السكون: أبعد الهوائي عن العوائق والكتل المعدنية وتأكد من تثبيته جيدًا." },
    { "L'antenne n'est pas de niveau sur son support : calez le support, ou saisissez le décalage de montage mesuré.", "The antenna is not level on its mount: shim the mount, or enter the measured mounting offset.", "La antena no está nivelada en su soporte: calce el soporte o introduzca el desfase de montaje medido.", "L'antenna non è in bolla sul supporto: spessorate il supporto o inserite l'offset di montaggio misurato.", "الهوائي غير مستوٍ على حامله: عدّل الحامل أو أدخل إزاحة التركيب المقاسة." },
    { "La déviation du compas reste forte : refaites la calibration en tournant lentement, loin des masses métalliques et des câbles.", "The compass deviation is still large: calibrate again turning slowly, away from metal and cables.", "El desvío del compás sigue siendo grande: repita la calibración girando despacio, lejos de masas metálicas y cables.", "La deviazione della bussola resta forte: ripetete la calibrazione girando lentamente, lontano da masse metalliche e cavi.", "انحراف البوصلة ما زال كبيرًا: أعد المعايرة مع الدوران ببطء بعيدًا عن المعادن والكابلات." },
    { "Les corrections arrivent en retard : vérifiez la connexion Internet du bord et choisissez un point de montage plus proche.", "The corrections arrive late: check the boat's Internet connection and choose a nearer mountpoint.", "Las correcciones llegan con retraso: compruebe la conexión a Internet de a bordo y elija un punto de montaje más cercano.", "Le correzioni arrivano in ritardo: verificate la connessione Internet di bordo e scegliete un punto di montaggio più vicino.", "التصحيحات تصل متأخرة: تحقق من اتصال الإنترنت على المركب واختر نقطة تحميل أقرب." },
    { "Cette mesure manque dans l'enregistrement : refaites l'étape correspondante de la mise en service.", "This measurement is missing from the recording: repeat the matching commissioning step.", "Esta medida falta en la grabación: repita el paso correspondiente de la puesta en servicio.", "Questa misura manca nella registrazione: ripetete la fase corrispondente della messa in servizio.", "هذا القياس غير موجود في التسجيل: أعد الخطوة المقابلة من التشغيل." },
};
// clang-format on

}

// Exact, case-sensitive match: "es" gives Language::Es, while "ES", "es-ES" and an empty string
// give nullopt. A caller holding a full locale name must cut it down to the two letters first. An
// unknown code is reported rather than replaced, which leaves the choice of a default language to
// the caller.
std::optional<Language> language_of(std::string_view code)
{
    // Each code stands beside its enumerator, so this list, unlike the one in language_code(), may
    // be in any order. Both must hold the same codes, or what one function writes the other could
    // not read back.
    static constexpr std::pair<std::string_view, Language> CODES[] = {
        { "fr", Language::Fr },
        { "en", Language::En },
        { "es", Language::Es },
        { "it", Language::It },
        { "ar", Language::Ar },
    };
    for (auto const& [name, language] : CODES)
        if (name == code)
            return language;
    return std::nullopt;
}

// Uses the enumerator's numeric value as an index into the codes. The returned view refers to a
// string literal, so it stays valid for the whole run and can be kept without a copy. Passing the
// result to language_of() gives the same language again as long as the two lists agree.
std::string_view language_code(Language language)
{
    // Order matters: the code at position 0 belongs to the enumerator with value 0, and so on. If
    // a language were added in the middle of the enumeration but at the end of this list, the
    // languages after it would each report a neighbour's code.
    static constexpr std::string_view CODES[] = { "fr", "en", "es", "it", "ar" };
    // The value must be 0 to 4, since the index is not checked. An enumerator obtained from
    // language_of() meets this; an integer cast to Language has to be checked before it gets here.
    return CODES[static_cast<std::size_t>(language)];
}

// Depends on the language, not on the string: in an Arabic report it is true even for entries such
// as "GNSS" that hold only Latin letters. Another right-to-left language would have to be added
// here as well as to the table and both code lists.
bool right_to_left(Language language) { return language == Language::Ar; }

// For example, text(Language::Es, "Seuil") walks the rows until fr equals "Seuil" and returns that
// row's es, "Umbral". The match is byte for byte, so case, accents, spaces and the straight
// apostrophe must be just as in the table: "seuil" finds nothing. A text that is found lives as
// long as the program, but on a miss the result is the caller's own view, valid only while the
// characters passed in exist. Code that stores the result must keep them alive, which a string
// literal does by itself.
std::string_view text(Language language, std::string_view french)
{
    // Linear search from the top, with a full pass when the string has no row. Row order means
    // nothing to the search as long as the keys are unique, so rows can be grouped by subject and
    // new ones added anywhere.
    for (auto const& e : TEXTS) {
        // Whole strings are compared, so a key that begins a longer one does not catch it: "RTK"
        // stands above "RTK fixe" and is passed over when the longer one is asked for.
        if (e.fr != french)
            continue;
        // There is no default label, so a compiler that warns about unhandled enumerators can
        // point here when a language is added. A value that matches no case leaves the switch, the
        // loop runs on through the other rows, and the French argument is returned at the end.
        switch (language) {
        // Equal to the argument in content but not the same view: this one refers to the table, so
        // it outlives a temporary string used as the key.
        case Language::Fr: return e.fr;
        case Language::En: return e.en;
        case Language::Es: return e.es;
        case Language::It: return e.it;
        case Language::Ar: return e.ar;
        }
    }
    // A string without a row comes out as it went in. A mistyped key therefore shows up as French
    // in the middle of a translated report, not as an error or a gap, and in a French report it
    // cannot be noticed at all. To find missing rows, read a report in one of the other languages.
    return french;
}

}
