// Traces written as CSV through the conversion library: the real csvbridge and stand-ins that fail.
#include "desktop/convert/sor2csv.h"
#include "desktop/convert/tests/convert_fixture.h"

#include <QString>
#include <QStringList>

namespace fs = std::filesystem;

class CsvTest : public ConvertTest {
protected:
    // The fixture installs the library as csvbridge.so, so a .dll path that works here also shows
    // that the converter finds the installed library under its .dll name.
    std::string Bridge() const { return (root / "lib" / "csvbridge.dll").string(); }
};

TEST_F(CsvTest, OneRowPerPoint) {
    auto ref = MakeRef("/x/route.sor");
    TSorData& trace = *ref->data;
    const std::string csv = (root / "route.csv").string();
    Write(csv, "an older export that is replaced");
    TSor2CsvConverter converter(Bridge().c_str());
    ASSERT_TRUE(converter.Convert(&trace, csv.c_str()));

    const QStringList lines = QString::fromStdString(Read(csv)).split('\n', Qt::SkipEmptyParts);
    // indexOf gives -1 where the column line is missing and 0 where no header lines come before
    // it; the assertion rejects both.
    const int header = static_cast<int>(lines.indexOf("index,distance_km,level_dB"));
    ASSERT_GT(header, 0);
    EXPECT_TRUE(lines[0].startsWith("wavelength_nm,"));
    const int count = trace.dataPts->GetPointCount();
    ASSERT_EQ(lines.size() - header - 1, count);
    for (int i : {0, 1, count / 2, count - 1}) {
        const QStringList cells = lines[header + 1 + i].split(',');
        ASSERT_EQ(cells.size(), 3) << lines[header + 1 + i].toStdString();
        EXPECT_EQ(cells[0].toInt(), i);
        // GI holds the group index times 100000, and point times count in units of 1e-10 s. A GI
        // of 146800 means 1.468, light at about 204218 km/s, and 0.0204 km for 1000 units.
        const double km = 299792.5 / (trace.fxdParams->GI * 1e-5) *
                          (trace.fxdParams->PointToTime(i) - trace.genParams->UO) * 1e-10;
        EXPECT_NEAR(cells[1].toDouble(), km, 1e-6);
        // Levels are written with three decimals, so rounding alone may cost up to 0.0005.
        EXPECT_NEAR(cells[2].toDouble(), trace.dataPts->GetPoint(i), 0.0005);
    }
}

TEST_F(CsvTest, FailingConverterLeavesTheFile) {
    auto ref = MakeRef("/x/route.sor");
    const std::string csv = (root / "route.csv").string();
    for (const char* fixture : {"fx_csv_fail", "fx_csv_huge", "fx_csv_empty"}) {
        SCOPED_TRACE(fixture);
        Write(csv, "old");
        TSor2CsvConverter converter(Fixture(fixture).c_str());
        EXPECT_FALSE(converter.Convert(ref->data, csv.c_str()));
        EXPECT_EQ(Read(csv), "old");
    }
    // A default-built directory iterator is the end iterator, so equality means that share/ has no
    // entries left.
    EXPECT_EQ(fs::directory_iterator(root / "share"), fs::directory_iterator());
    // A folder that cannot take the file.
    TSor2CsvConverter converter(Bridge().c_str());
    EXPECT_FALSE(converter.Convert(ref->data, (root / "missing" / "route.csv").string().c_str()));
}

TEST_F(CsvTest, MissingLibraryOrEntryThrowsItsCode) {
    // Returns the int the constructor throws, or 0 when it finishes: 1 for a library that is not
    // found, 2 for one that loads without the needed entry.
    auto code = [](const std::string& path) {
        try {
            TSor2CsvConverter converter(path.c_str());
        } catch (int thrown) {
            return thrown;
        }
        return 0;
    };
    EXPECT_EQ(code((root / "lib" / "none.dll").string()), 1);
    EXPECT_EQ(code("csvbridge.dll"), 1); // a bare name is never looked up
    EXPECT_EQ(code(Fixture("fx_pdfbind_partial")), 2);
    EXPECT_EQ(code(Bridge()), 0);
}
