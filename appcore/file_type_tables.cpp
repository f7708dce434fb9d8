/*
 * Supplies fixed lookup data about file types: a label and a filter pattern for each wildcard MIME
 * type, and a readable description for each known file extension. The extension tables are built
 * at program start by one helper, which derives a default description from the extension and then
 * lays the special ones over it. The two accessors at the end hand out references to these
 * constants, so callers share them and copy nothing. Because they are built during static
 * initialization, code in another file's static initializers must not rely on them being filled.
 */
#include "appcore/file_type_tables.h"

#include <QStringList>

#include <initializer_list>
#include <utility>

namespace filetypes {
namespace {

using Exceptions = std::initializer_list<std::pair<const char*, const char*>>;

// A table from its keys: each extension is described as its name in capitals followed by
// " File", unless the exceptions name it otherwise.
QMap<QString, QString> table(const char* keys, Exceptions exceptions) {
  // For the keys ".bmp .pbm" and an exception for ".bmp", the loop first stores "BMP File" and
  // "PBM File"; the second loop then replaces the former with "Bitmap Image".
  QMap<QString, QString> out;
  // The key keeps its leading dot and its case, and only the description drops the dot and goes to
  // capitals. Lookups therefore need the dot and lower case: ".png" is found, "png" and ".PNG" are
  // not. Skipping empty parts makes doubled spaces harmless.
  for (const QString& key : QString::fromLatin1(keys).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
    out.insert(key, key.mid(1).toUpper() + QStringLiteral(" File"));
  }
  // Must run after the defaults, because insert replaces the value of an existing key. An
  // exception whose key is absent from the list would be added as a new entry. The texts are read
  // as Latin-1, so keep them to plain ASCII.
  for (const auto& e : exceptions) out.insert(QString::fromLatin1(e.first), QString::fromLatin1(e.second));
  return out;
}

const QMap<QString, MimeGroup> kMimeGroups = {
    {QStringLiteral("image/*"),
     {QStringLiteral("Image Files"),
      QStringLiteral("(*.tiff;*.pjp;*.jfif;*.bmp;*.gif;*.svg;*.png;*.xbm;*.dib;*.jxl;*.jpeg;*.svgz;*.jpg;*.webp;*.ico;"
                     "*.tif;*.pjpeg;*.avif)")}},
    {QStringLiteral("audio/*"),
     {QStringLiteral("Audio Files"),
      QStringLiteral("(*.opus;*.flac;*.webm;*.weba;*.wav;*.ogg;*.m4a;*.mp3;*.oga;*.mid;*.amr;*.aiff;*.wma;*.au;*.aac)")}},
    {QStringLiteral("video/*"),
     {QStringLiteral("Video Files"),
      QStringLiteral("(*.ogm;*.wmv;*.mpg;*.webm;*.ogv;*.mov;*.asx;*.mpeg;*.mp4;*.m4v;*.avi)")}},
    {QStringLiteral("text/*"),
     {QStringLiteral("Custom Files"),
      QStringLiteral("(*.xbl;*.xsl;*.text;*.xsit;*.txt;*.ehtml;*.sh;*.html;*.ics;*.mjs;*.js;*.shtml;*.xml;*.css;*.shtml;"
                     "*.htm)")}},
    {QStringLiteral("application/*"),
     {QStringLiteral("Custom Files"),
      QStringLiteral("(*.zip;*.crt;*.swl;*.xlsx;*.xul;*.apk;*.js;*.rdf;*.ps;*.rss;*.p7s;*.woff;*.p7z;*.p7c;*.p7m;*.pdf;"
                     "*.exe;*.bin;*.xls;*.json;*.m3u8;*.epub;*.gz;*.tar;*.aj;*.com;*.cer;*.xhtml;*.tgz;*.xht;*.swf;"
                     "*.xhtm;*.eps;*.crx;*.wasm)")}},
    {QStringLiteral("message/*"), {QStringLiteral("E-mail Message"), QStringLiteral("(*.eml)")}},
};

// Adjacent literals are joined without a separator, so each line but the last needs its trailing
// space; without it ".cod" and ".ief" would become one key. This holds for the long application
// list too.
const QMap<QString, QString> kImage = table(
    ".bmp .cur .gif .icns .ico .jpeg .jpg .pbm .pgm .png .ppm .svg .svgz .tga .tif .tiff .wbmp .webp .xbm .xpm .cod "
    ".ief .jpe .jfif .ras .cmx .pnm .rgb .xwd",
    {{".bmp", "Bitmap Image"},
     {".cur", "Cursor"},
     {".gif", "GIF Image"},
     {".ico", "Icon"},
     {".jpeg", "JPEG Image"},
     {".jpg", "JPEG Image"},
     {".jpe", "JPEG Image"},
     {".jfif", "JPEG Image"},
     {".png", "PNG Image"},
     {".svg", "SVG Document"},
     {".xwd", "XWD FIle"}});

// Extensions without an exception keep the derived text, for example ".ra" gives "RA File" and
// ".opus" gives "OPUS File".
const QMap<QString, QString> kAudio =
    table(".au .snd .mid .rmi .mp3 .aif .aifc .aiff .m3u .ra .ram .wav .aac .midi .oga .opus .weba",
          {{".au", "AU Format Sound"},
           {".snd", "AU Format Sound"},
           {".mid", "MIDI Sequence"},
           {".rmi", "MIDI Sequence"},
           {".midi", "MIDI Sequence"},
           {".mp3", "MP3 Format Sound"},
           {".aif", "AIFF Format Sound"},
           {".aifc", "AIFF Format Sound"},
           {".aiff", "AIFF Format Sound"},
           {".m3u", "M3U file"},
           {".wav", "Wave Sound"},
           {".aac", "ADTS Audio"},
           {".oga", "OGG File"}});

// This table is independent of the MIME groups above: ".webm" is listed here and not under audio,
// though both groups name it.
const QMap<QString, QString> kVideo =
    table(".mp2 .mpa .mpe .mpeg .mpg .mpv2 .mp4 .mov .qt .lsf .lsx .asf .asr .asx .avi .movie .ogv .ts .webm .3gp .3g2",
          {{".mp2", "MP3 Format Sound"},
           {".mpa", "Movie Clip"},
           {".mpe", "Movie Clip"},
           {".mpeg", "Movie Clip"},
           {".mpg", "Movie Clip"},
           {".mpv2", "Movie Clip"},
           {".mp4", "MP4 Video"},
           {".mov", "QuickTime Movie"},
           {".asf", "Windows Media Audio/Video file"},
           {".asx", "Windows Media Audio/Video playlist"},
           {".avi", "Video Clip"},
           {".ts", "MPEG-2 TS Video"},
           {".3gp", "3GPP Audio/Video"},
           {".3g2", "3GPP2 Audio/Video"}});

// Capitals leave digits unchanged, so ".323" is described as "323 File".
const QMap<QString, QString> kText =
    table(".css .323 .htm .html .stm .uls .bas .c .h .txt .rtx .sct .tsv .htt .htc .etx .vcf .csv .ics .mjs",
          {{".css", "Cascading Style Sheet Document"},
           {".htm", "HTML Document"},
           {".html", "HTML Document"},
           {".c", "C Source File"},
           {".h", "C++ Header File"},
           {".txt", "Text Document"},
           {".sct", "Windows Script Component"},
           {".vcf", "vCard File"},
           {".csv", "Microsoft Excel Comma Separated Values Files"},
           {".ics", "iCalender File"}});

// The entry ".*" is an ordinary key, not a wildcard: it matches only that exact text, described as
// "* File", and gives no fallback for unknown extensions.
const QMap<QString, QString> kApplication = table(
    ".xlsx .rar .7z .evy .fif .spl .hta .acx .hqx .doc .dot .* .bin .class .dms .exe .lha .lzh .oda .axs .pdf .prf "
    ".p10 .crl .ai .eps .ps .rtf .setpay .setreg .xla .xlc .xlm .xls .xlt .xlw .msg .sst .cat .stl .pot .pps .ppt "
    ".mpp .wcm .wdb .wks .wps .hlp .bcpio .cdf .z .tgz .cpio .csh .dcr .dir .dxr .dvi .gtar .gz .hdf .ins .isp .iii "
    ".js .latex .mdb .crd .clp .dll .m13 .m14 .mvb .wmf .mny .pub .scd .trm .wri .nc .pma .pmc .pml .pmr .pmw .p12 "
    ".pfx .p7b .spc .p7r .p7c .p7m .p7s .sh .shar .swf .sit .sv4cpio .sv4crc .tar .tcl .tex .texi .texinfo .roff .t "
    ".tr .man .me .ms .ustar .src .cer .crt .der .pko .zip .jar",
    {{".xlsx", "Microsoft Excel Worksheet"},
     {".rar", "WinRAR archive"},
     {".7z", "WinRAR archive"},
     {".lha", "WinRAR archive"},
     {".lzh", "WinRAR archive"},
     {".z", "WinRAR archive"},
     {".tgz", "WinRAR archive"},
     {".gz", "WinRAR archive"},
     {".tar", "WinRAR archive"},
     {".zip", "WinRAR ZIP archive"},
     {".jar", "WinRAR ZIP archive"},
     {".hta", "HTML Application"},
     {".doc", "Microsoft Word 97 - 2003 Document"},
     {".dot", "Microsoft Word 97 - 2003 Template"},
     {".exe", "Application"},
     {".dll", "Application Extension"},
     {".prf", "PICS Rules File"},
     {".p10", "Certificate Request"},
     {".crl", "Certificate Revocation List"},
     {".rtf", "Rich Text Format"},
     {".xla", "Microsoft Excel 4.0 Macro"},
     {".xlc", "Microsoft Excel 4.0 Macro"},
     {".xlm", "Microsoft Excel 4.0 Macro"},
     {".xls", "Microsoft Word 97 - 2003 Worksheet"},
     {".xlt", "Microsoft Excel Template"},
     {".xlw", "Microsoft Excel Workspace"},
     {".msg", "Outlook Item"},
     {".sst", "Microsoft Serialized Certificate Store"},
     {".cat", "Security Catalog"},
     {".pot", "Microsoft PowerPoint 97 - 2003 Template"},
     {".pps", "Microsoft PowerPoint 97 - 2003 Slide Show"},
     {".ppt", "Microsoft PowerPoint 97 - 2003 Presentation"},
     {".js", "JavaScript File"},
     {".pub", "Microsoft Publisher Document"},
     {".p12", "Personal Information Exchange"},
     {".pfx", "Personal Information Exchange"},
     {".p7b", "PKCS#7 Certificates"},
     {".spc", "PKCS#7 Certificates"},
     {".p7r", "Certificate Request Response"},
     {".p7c", "Digital Id File"},
     {".p7m", "PKCS#7 MIME Message"},
     {".p7s", "PKCS#7 Signature"},
     {".cer", "Security Certificate"},
     {".crt", "Security Certificate"},
     {".der", "Security Certificate"},
     {".pko", "Public Key Security Object"}});

// Only ".nws" takes the derived description here, "NWS File".
const QMap<QString, QString> kMessage =
    table(".mht .mhtml .nws .eml",
          {{".mht", "MHTML Document"}, {".mhtml", "MHTML Document"}, {".eml", "E-mail Message"}});

// Holds pointers to the tables above, which live as long as the program, so callers must not
// delete them. A walk from the front that stops at the first hit prefers image over application,
// which would matter once an extension is listed in two tables. A new table has to be added here
// to be reachable from outside.
const QVector<const QMap<QString, QString>*> kSearchOrder = {&kImage, &kAudio, &kVideo, &kText, &kApplication, &kMessage};

}  // namespace

const QMap<QString, MimeGroup>& MimeGroups() { return kMimeGroups; }
const QVector<const QMap<QString, QString>*>& ExtensionTables() { return kSearchOrder; }

}  // namespace filetypes
