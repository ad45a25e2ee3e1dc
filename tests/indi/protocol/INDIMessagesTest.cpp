/*
 * Checks that the INDI protocol objects write their XML messages byte for byte. A fresh Model
 * builds a device tree around a RecordingWriter for each case. Each MessageCase pairs a builder
 * with its expected bytes. built() appends whatever the writer recorded during the build, so one
 * table covers both returned texts and sent messages. The table runs once in the current locale
 * and once under a decimal-comma locale. A third test compares the short and long number forms
 * with printf in the C locale.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <functional>
#include <limits>
#include <locale>
#include <memory>
#include <string>
#include <vector>

#include "indi/protocol/INDIDevice.h"
#include "indi/protocol/INDIGroup.h"
#include "indi/protocol/INDIItem.h"
#include "indi/protocol/INDIProperty.h"
#include "indi/protocol/INDIText.h"
#include "tests/indi/protocol/RecordingWriter.h"

namespace {

// Device D in group G with one property of every kind, as a server publishes
// them.
struct Model {
    // Both devices share this writer, so the messages of "D" and of the odd device are recorded in
    // one place.
    std::shared_ptr<RecordingWriter> writer =
        std::make_shared<RecordingWriter>("indi.example", 7624);
    std::shared_ptr<INDIDevice> device = std::make_shared<INDIDevice>(writer, "D", false);
    std::shared_ptr<INDIGroup> group = device->addGroup("G");

    // The property label is std::nullopt, so the def and set vectors for DEBUG write no label
    // attribute and go straight from group to state.
    std::shared_ptr<INDISwitchProperty> debug = group->addProperty<INDISwitchProperty>(
        "DEBUG", INDIPermission::RW, INDIState::IDLE, std::nullopt, INDIRule::ONE_OF_MANY_RULE);
    std::shared_ptr<INDINumberProperty> numbers =
        group->addProperty<INDINumberProperty>("BIG", INDIPermission::RO, INDIState::OK, "Big");
    std::shared_ptr<INDINumberProperty> limits = group->addProperty<INDINumberProperty>(
        "LIMITS", INDIPermission::RW, INDIState::IDLE, std::nullopt);
    std::shared_ptr<INDILightProperty> lights = group->addProperty<INDILightProperty>(
        "STATUS", INDIPermission::RO, INDIState::BUSY, std::nullopt);
    std::shared_ptr<INDIBLOBProperty> blobs =
        group->addProperty<INDIBLOBProperty>("CCD1", INDIPermission::RO, INDIState::IDLE, "Image");
    std::shared_ptr<INDITextProperty> empty = group->addProperty<INDITextProperty>(
        "EMPTY", INDIPermission::WO, INDIState::ALERT, std::nullopt);
    std::shared_ptr<INDIProperty> plain = group->addProperty<INDIProperty>(
        "PLAIN", INDIPermission::WO, INDIState::IDLE, std::nullopt);

    // Every name, label, format and text holds the five special characters.
    std::shared_ptr<INDIDevice> odd = std::make_shared<INDIDevice>(writer, "<Cam's \"1\">", false);
    std::shared_ptr<INDIGroup> oddGroup = odd->addGroup("G&H");
    std::shared_ptr<INDITextProperty> oddText =
        oddGroup->addProperty<INDITextProperty>("P'Q", INDIPermission::RW, INDIState::OK, "a<b>");
    std::shared_ptr<INDINumberProperty> oddNumber = oddGroup->addProperty<INDINumberProperty>(
        "N\"M", INDIPermission::RW, INDIState::OK, std::nullopt);

    // Items are added here because each addItem call needs its property to exist first. The order
    // of the calls is the order of the elements inside each vector.
    Model() {
        debug->addItem<INDISwitchItem>("ENABLE", std::nullopt, true);
        debug->addItem<INDISwitchItem>("DISABLE", "Off", false);
        // The arguments are name, label, format, min, max, step and value. With format '%g', the
        // value 1234567 is written as 1.23457e+06, and the min -2 is written as '-2.0'.
        numbers->addItem<INDINumberItem>("V", std::nullopt, "%g", -2, 1000, 0.001, 1234567);
        numbers->addItem<INDINumberItem>("W", "Wide", "%.3f", 0, 1234567, 1e-05, 0.5);
        // N and M differ only in the label. This lets the cases show that the label attribute
        // comes after step, and only when one is given.
        limits->addItem<INDINumberItem>("N", std::nullopt, "%6.2f", 0, 100, 1, 2.5);
        limits->addItem<INDINumberItem>("M", "L", "%6.2f", 0, 100, 1, 2.5);
        lights->addItem<INDILightItem>("L1", "Link", INDIState::ALERT);
        lights->addItem<INDILightItem>("L2", std::nullopt, INDIState::IDLE);
        // Whatever the BLOB item is given here, the expected defBLOB and oneBLOB elements stay
        // empty.
        blobs->addItem<INDIBLOBItem>("CCD1", std::nullopt, ".fits", 0);
        plain->addItem<INDIItem>("I", std::nullopt);
        // The name, label and text each mix the five characters that must be escaped.
        oddText->addItem<INDITextItem>("F&<>", "'q'", "\"x\" & <y>'");
        // The format itself holds ' and &. This shows that the format attribute is escaped, while
        // the value 1 is still written in short form as "1".
        oddNumber->addItem<INDINumberItem>("X", "<x>", "%'d&", 0, 1, 1, 1);
    }
};

// The name becomes the failure trace. The build result plus any recorded writes must equal bytes
// exactly.
struct MessageCase {
    const char* name;
    std::function<std::string(Model&)> build;
    std::string bytes;
};

// Builds the case's text, plus the writes a send operation made ("|" between
// them) when it sends.
std::string built(const MessageCase& each, Model& model) {
    // Because the Model is fresh for each case, only writes made during this build are appended.
    std::string text = each.build(model);
    for (const std::string& write : model.writer->takeWrites()) {
        // A "|" goes before a write only when text is already non-empty. Three sends with an empty
        // build result give "a|b|c", with no leading separator.
        text += (text.empty() ? "" : "|") + write;
    }
    return text;
}

const std::vector<MessageCase>& messageCases() {
    // The table is built once and kept for both table tests. No lambda captures anything, so it
    // does not matter which Model a case is run against.
    static const std::vector<MessageCase> cases = {
        {"switch def vector: no property label, item with and without label",
         [](Model& m) { return m.debug->defVector(); },
         "<defSwitchVector device='D' name='DEBUG' group='G' state='Idle' perm='rw' "
         "rule='OneOfMany'>\n"
         "  <defSwitch name='ENABLE'>On</defSwitch>\n"
         "  <defSwitch name='DISABLE' label='Off'>Off</defSwitch>\n"
         "</defSwitchVector>\n"},
        {"switch set vector: same attributes, no item labels",
         [](Model& m) { return m.debug->setVector(); },
         "<setSwitchVector device='D' name='DEBUG' group='G' state='Idle' perm='rw' "
         "rule='OneOfMany'>\n"
         "  <oneSwitch name='ENABLE'>On</oneSwitch>\n"
         "  <oneSwitch name='DISABLE'>Off</oneSwitch>\n"
         "</setSwitchVector>\n"},
        {"number def element without label",
         [](Model& m) { return m.limits->items()[0]->defElement(); },
         "<defNumber name='N' format='%6.2f' min='0.0' max='100.0' step='1.0'>2.5</defNumber>\n"},
        {"number def element with label: after step",
         [](Model& m) { return m.limits->items()[1]->defElement(); },
         "<defNumber name='M' format='%6.2f' min='0.0' max='100.0' step='1.0' "
         "label='L'>2.5</defNumber>\n"},
        {"number def vector: property label between group and state, limits long, values short",
         [](Model& m) { return m.numbers->defVector(); },
         "<defNumberVector device='D' name='BIG' group='G' label='Big' state='Ok' perm='ro'>\n"
         "  <defNumber name='V' format='%g' min='-2.0' max='1000.0' "
         "step='0.001'>1.23457e+06</defNumber>\n"
         "  <defNumber name='W' format='%.3f' min='0.0' max='1234567.0' step='1e-05' "
         "label='Wide'>0.5</defNumber>\n"
         "</defNumberVector>\n"},
        {"number set vector: short values", [](Model& m) { return m.numbers->setVector(); },
         "<setNumberVector device='D' name='BIG' group='G' label='Big' state='Ok' perm='ro'>\n"
         "  <oneNumber name='V'>1.23457e+06</oneNumber>\n"
         "  <oneNumber name='W'>0.5</oneNumber>\n"
         "</setNumberVector>\n"},
        {"new number vector: long values in the order given, one write",
         [](Model& m) {
             // Neither EXP nor EXPOSURE exists in the model, yet both are sent. The values use the
             // long form, so 1000 becomes "1000.0". The whole message is one write with no
             // newlines.
             m.device->newNumberVector("EXP", {{"EXPOSURE", 1000}, {"V", 1234567}});
             return std::string();
         },
         "<newNumberVector device='D' name='EXP'><oneNumber name='EXPOSURE'>1000.0</oneNumber>"
         "<oneNumber name='V'>1234567.0</oneNumber></newNumberVector>"},
        {"new switch vector, one write",
         [](Model& m) {
             m.device->newSwitchVector("CONNECTION", {{"DISCONNECT", false}, {"CONNECT", true}});
             return std::string();
         },
         "<newSwitchVector device='D' name='CONNECTION'><oneSwitch name='DISCONNECT'>Off"
         "</oneSwitch><oneSwitch name='CONNECT'>On</oneSwitch></newSwitchVector>"},
        {"empty values table: opening and closing only",
         [](Model& m) {
             // Each call makes its own write even with no values. The three writes are joined as
             // "a|b|c" by built().
             m.device->newSwitchVector("P", {});
             m.device->newNumberVector("P", {});
             m.device->newTextVector("P", {});
             return std::string();
         },
         "<newSwitchVector device='D' name='P'></newSwitchVector>|"
         "<newNumberVector device='D' name='P'></newNumberVector>|"
         "<newTextVector device='D' name='P'></newTextVector>"},
        {"light in Alert", [](Model& m) { return m.lights->defVector() + m.lights->setVector(); },
         "<defLightVector device='D' name='STATUS' group='G' state='Busy' perm='ro'>\n"
         "  <defLight name='L1' label='Link'>Alert</defLight>\n"
         "  <defLight name='L2'>Idle</defLight>\n"
         "</defLightVector>\n"
         "<setLightVector device='D' name='STATUS' group='G' state='Busy' perm='ro'>\n"
         "  <oneLight name='L1'>Alert</oneLight>\n"
         "  <oneLight name='L2'>Idle</oneLight>\n"
         "</setLightVector>\n"},
        {"BLOB item writes no content",
         [](Model& m) { return m.blobs->defVector() + m.blobs->setVector(); },
         "<defBLOBVector device='D' name='CCD1' group='G' label='Image' state='Idle' perm='ro'>\n"
         "  <defBLOB name='CCD1'></defBLOB>\n"
         "</defBLOBVector>\n"
         "<setBLOBVector device='D' name='CCD1' group='G' label='Image' state='Idle' perm='ro'>\n"
         "  <oneBLOB name='CCD1'></oneBLOB>\n"
         "</setBLOBVector>\n"},
        {"property without items",
         [](Model& m) { return m.empty->defVector() + m.empty->setVector(); },
         "<defTextVector device='D' name='EMPTY' group='G' state='Alert' perm='wo'>\n"
         "</defTextVector>\n"
         "<setTextVector device='D' name='EMPTY' group='G' state='Alert' perm='wo'>\n"
         "</setTextVector>\n"},
        {"plain property and item are Undefined", [](Model& m) { return m.plain->defVector(); },
         "<defUndefinedVector device='D' name='PLAIN' group='G' state='Idle' perm='wo'>\n"
         "  <defUndefined name='I'>Undefined</defUndefined>\n"
         "</defUndefinedVector>\n"},
        {"five escapes in names, labels, formats and texts",
         [](Model& m) {
             // The three texts are concatenated with no separator. The trailing newline of each
             // piece keeps them apart in the expected bytes.
             return m.oddText->defVector() + m.oddText->setVector() +
                    m.oddNumber->items()[0]->defElement();
         },
         "<defTextVector device='&lt;Cam&apos;s &quot;1&quot;&gt;' name='P&apos;Q' "
         "group='G&amp;H' label='a&lt;b&gt;' state='Ok' perm='rw'>\n"
         "  <defText name='F&amp;&lt;&gt;' label='&apos;q&apos;'>&quot;x&quot; &amp; "
         "&lt;y&gt;&apos;</defText>\n"
         "</defTextVector>\n"
         "<setTextVector device='&lt;Cam&apos;s &quot;1&quot;&gt;' name='P&apos;Q' "
         "group='G&amp;H' label='a&lt;b&gt;' state='Ok' perm='rw'>\n"
         "  <oneText name='F&amp;&lt;&gt;'>&quot;x&quot; &amp; &lt;y&gt;&apos;</oneText>\n"
         "</setTextVector>\n"
         "<defNumber name='X' format='%&apos;d&amp;' min='0.0' max='1.0' step='1.0' "
         "label='&lt;x&gt;'>1</defNumber>\n"},
        {"five escapes in a new text vector",
         [](Model& m) {
             m.odd->newTextVector("P'Q", {{"F&<>", "\"x\" & <y>'"}});
             return std::string();
         },
         "<newTextVector device='&lt;Cam&apos;s &quot;1&quot;&gt;' name='P&apos;Q'>"
         "<oneText name='F&amp;&lt;&gt;'>&quot;x&quot; &amp; &lt;y&gt;&apos;</oneText>"
         "</newTextVector>"},
        {"short number forms",
         [](Model&) {
             std::string text;
             // In short form, 999999.5 needs a seventh significant digit, so it rounds up to
             // 1e+06. The value -0.0 keeps its sign as "-0".
             for (double value : {2.0, 0.5, 1e6, 1234567.0, 0.0001, 1e-05, -0.0, 999999.5}) {
                 text += indiShortNumber(value) + " ";
             }
             return text;
         },
         "2 0.5 1e+06 1.23457e+06 0.0001 1e-05 -0 1e+06 "},
        {"long number forms",
         [](Model&) {
             std::string text;
             // In long form, integral values gain ".0", as in 1000 becoming "1000.0". Values
             // already written with an exponent or as letters keep them, as in 1e+20 and inf.
             // 123456789012345678 is cut to 15 significant digits: 1.23456789012346e+17.
             for (double value : {1000.0, -2.0, 0.001, 1e-05, 1234567.0, 0.0, 0.1, 1e20,
                                  123456789012345678.0, std::numeric_limits<double>::infinity()}) {
                 text += indiLongNumber(value) + " ";
             }
             return text;
         },
         "1000.0 -2.0 0.001 1e-05 1234567.0 0.0 0.1 1e+20 1.23456789012346e+17 inf "},
    };
    return cases;
}

// Each case gets its own Model, so writer records and item values never carry over from one case
// to the next.
void expectMessageTable() {
    for (const MessageCase& each : messageCases()) {
        SCOPED_TRACE(each.name);
        Model model;
        EXPECT_EQ(built(each, model), each.bytes);
    }
}

// Sets the process locale (C and C++) for the life of the object.
class ProcessLocale {
  public:
    // The C++ global locale is changed, and active_ is set, only when setlocale accepts the name.
    // An unknown name leaves both locales as they were.
    explicit ProcessLocale(const char* name) {
        if (std::setlocale(LC_ALL, name) != nullptr) {
            std::locale::global(std::locale(name));
            active_ = true;
        }
    }
    // Both locales are reset to "C" and classic, not to whatever was set before. This happens
    // whether or not the constructor succeeded.
    ~ProcessLocale() {
        std::setlocale(LC_ALL, "C");
        std::locale::global(std::locale::classic());
    }
    // Copying is deleted, so exactly one object restores the locale for each construction.
    ProcessLocale(const ProcessLocale&) = delete;
    ProcessLocale& operator=(const ProcessLocale&) = delete;

    bool active() const { return active_; }

  private:
    bool active_ = false;
};

// Formats through the C library, so the output follows the current C locale. Anything longer than
// 63 characters is cut off.
std::string printed(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

}  // namespace

TEST(INDIMessages, WritesEveryTextByteForByte) {
    expectMessageTable();
}

TEST(INDIMessages, WritesTheSameBytesUnderALocaleWithADecimalComma) {
    // The object lives to the end of the test, so the table below runs under this locale and the C
    // locale is restored afterwards.
    const ProcessLocale german("de_DE.UTF-8");
    if (!german.active()) {
        GTEST_SKIP() << "the locale de_DE.UTF-8 is not installed here (scripts/install-deps.sh "
                        "generates it)";
    }
    // The locale does change what printf writes.
    ASSERT_EQ(printed("%g", 1.5), "1,5");
    // The expected bytes are the same table as in the C locale. Every number must therefore still
    // come out with a decimal point, even though printf now writes "1,5".
    expectMessageTable();
}

TEST(INDIMessages, NumberFormsMatchPrintfInTheCLocale) {
    // The values sit where %g and %.15g change behaviour: binary sums that are not exact, six- and
    // fifteen-digit rounding edges, the smallest subnormal, the largest finite values and negative
    // infinity.
    const double values[] = {0.1 + 0.2,
                             1.0 / 3.0,
                             -123.456,
                             999999.0,
                             999999.4,
                             9.99999949e-5,
                             0.00009999995,
                             1e15,
                             1e16,
                             123456789012345.6,
                             5e-324,
                             std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::lowest(),
                             -std::numeric_limits<double>::infinity()};
    for (double value : values) {
        // Seventeen significant digits name the exact double in a failure message.
        SCOPED_TRACE(printed("%.17g", value));
        EXPECT_EQ(indiShortNumber(value), printed("%g", value));
        const std::string precise = printed("%.15g", value);
        // The result is true only when %.15g gave no point, exponent or letters. For example,
        // 999999.0 gives "999999", which becomes "999999.0", while -123.456 and "-inf" stay as
        // printed.
        const bool digitsOnly = precise.find_first_not_of("-0123456789") == std::string::npos;
        EXPECT_EQ(indiLongNumber(value), digitsOnly ? precise + ".0" : precise);
    }
}
