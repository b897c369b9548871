// Template scripts: small programs with known results, run against a host with one memo and the
// report's variables.
#include "report/expressions/Script.h"

#include "common/Error.h"
#include "report/expressions/ExpressionValue.h"
#include "report/template/TemplateReader.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>
#include <QHash>

using namespace Qt::StringLiterals;
using namespace varnelo::report;

namespace {

class Host : public ScriptHost, public ExpressionContext {
public:
    Host() { settings.setQtPatterns(u"dd.MM.yyyy"_s, u"HH:mm:ss"_s); }

    // ExpressionContext
    QVariant field(const QString& alias, const QString& name) override {
        if (alias == u"Q" && name == u"Amount") return -12.5;
        throw varnelo::Error(u"Bilinmeyen alan: %1.\"%2\""_s.arg(alias, name));
    }
    std::optional<QVariant> variable(const QString& name) override {
        if (auto it = variables.constFind(name.toLower()); it != variables.cend()) return *it;
        return std::nullopt;
    }
    QVariant systemVariable(SystemVariable which) override { return which == SystemVariable::Line ? 3 : 0; }
    QVariant aggregate(const AggregateNode&) override { return {}; }
    const FormatSettings& formatSettings() const override { return settings; }

    // ScriptHost: object 1 is Memo1 (part 1 its Font), object 2 is Report (part 1 its Variables)
    ExpressionContext& context() override { return *this; }
    std::optional<QVariant> name(const QString& n) override {
        if (n.compare(u"Memo1"_s, Qt::CaseInsensitive) == 0) return QVariant::fromValue(ScriptRef{1, 0});
        if (n.compare(u"Report"_s, Qt::CaseInsensitive) == 0) return QVariant::fromValue(ScriptRef{2, 0});
        return variable(n);
    }
    QVariant member(const ScriptRef& self, const QString& m) override {
        const QString k = m.toLower();
        if (self == ScriptRef{1, 0} && k == u"font") return QVariant::fromValue(ScriptRef{1, 1});
        if (self == ScriptRef{2, 0} && k == u"variables") return QVariant::fromValue(ScriptRef{2, 1});
        if (self.object == 1 && memo.contains(QString::number(self.part) + k))
            return memo[QString::number(self.part) + k];
        throw varnelo::Error(u"Bilinmeyen üye: %1"_s.arg(m));
    }
    void setMember(const ScriptRef& self, const QString& m, const QVariant& v) override {
        if (self.object != 1) throw varnelo::Error(u"Salt okunur"_s);
        memo[QString::number(self.part) + m.toLower()] = v;
    }
    std::optional<QVariant> call(const ScriptRef* self, const QString& n, const QVariantList& args) override {
        if (!self && n.compare(u"Set"_s, Qt::CaseInsensitive) == 0) {
            variables[args.value(0).toString().toLower()] = args.value(1);
            return QVariant();
        }
        return std::nullopt;
    }
    QVariant index(const ScriptRef&, const QVariantList& i) override {
        return variables.value(i.value(0).toString().toLower());
    }
    void setIndex(const ScriptRef&, const QVariantList& i, const QVariant& v) override {
        variables[i.value(0).toString().toLower()] = v;
    }

    FormatSettings settings;
    QHash<QString, QVariant> variables{{u"rate"_s, 2}};
    QHash<QString, QVariant> memo{{u"0text"_s, u""_s}, {u"0color"_s, 0}, {u"1color"_s, 0}};
};

// Runs the script's main block; the result is its global R as text, or the error.
QString run(const QString& source, Host& host) {
    try {
        Script s = Script::parse(source);
        s.setStepLimit(100'000);
        s.runMain(host);
        return value::toString(s.global(u"R"_s).value_or(u"(no R)"_s), host.settings);
    } catch (const varnelo::Error& e) {
        return e.message();
    }
}

QString run(const char* body) {
    Host host;
    return run(QString::fromUtf8(body), host);
}

TEST(Script, KnownAnswers) {
    const std::pair<const char*, const char*> cases[] = {
        // control flow
        {"var R: Integer; I: Integer; begin for I := 1 to 10 do R := R + I; end.", "55"},
        {"var R: string; I: Integer; begin for I := 3 downto 1 do R := R + IntToStr(I); end.", "321"},
        {"var R, I: Integer; begin I := 0; while I < 5 do begin Inc(I); if I = 2 then continue; "
         "if I = 4 then break; R := R + I; end; end.",
         "4"},
        {"var R: Integer; begin repeat Inc(R, 3) until R > 10; end.", "12"},
        {"var R: string; I: Integer; begin for I := 1 to 9 do case I of 1: R := R + 'a'; 2, 3: R := R + 'b'; "
         "7..8: R := R + 'c'; else R := R + '-' end; end.",
         "abb---cc-"},
        {"var R: string; begin if 2 > 3 then R := 'x' else if 2 > 1 then R := 'y' else R := 'z'; end.", "y"},
        // routines: functions, var parameters, exit, recursion, Result and the function's name
        {"var R: Integer; function Twice(X: Integer): Integer; begin Result := X * 2; end; "
         "begin R := Twice(Twice(3)); end.",
         "12"},
        {"var R: Integer; procedure Add(var A: Integer; B: Integer); begin A := A + B; B := 0; end; "
         "begin R := 1; Add(R, 5); Add(R, 5); end.",
         "11"},
        {"var R: Integer; function F(N: Integer): Integer; begin if N <= 1 then begin F := 1; exit; end; "
         "F := N * F(N - 1); end; begin R := F(5); end.",
         "120"},
        {"var R: string; procedure P; var L: string; begin L := 'in'; R := L; exit; R := 'after'; end; "
         "begin P; end.",
         "in"},
        // strings and characters
        {"var R: string; begin R := 'It''s' + #39 + Chr(65) + IntToStr(Ord('B')); end.", "It's'A66"},
        {"var R, S: string; begin S := 'Hello'; Delete(S, 2, 3); Insert('ey', S, 2); R := S + "
         "IntToStr(Length(S)) "
         "+ IntToStr(Pos('y', S)) + Copy('abcdef', 2, 3); end.",
         "Heyo43bcd"},
        {"var R: string; begin R := 'ab'; SetLength(R, 4); R := R + '|'; R[1] := 'X'; end.", "Xb  |"},
        {"var R: string; begin R := FloatToStr(1.5) + ' ' + IntToStr(StrToInt('42') + 1) + ' ' + "
         "UpperCase('ş'); end.",
         "1.5 43 Ş"},
        // arrays, constants, typed variables
        {"const N = 3; var R: string; A: array[1..3] of string; I: Integer; begin for I := 1 to N do "
         "A[I] := Chr(64 + I); for I := High(A) downto Low(A) do R := R + A[I]; end.",
         "CBA"},
        {"var R: Integer; X: Extended; begin X := 7 / 2; R := Round(X) + Trunc(X); end.", "7"},
        {"var R: Boolean; begin R := (1 < 2) and not (2 < 1); end.", "True"},
        // dates
        {"var R: Integer; begin R := DaysInMonth(EncodeDate(2024, 2, 10)) + DaysInAMonth(2023, 2) + "
         "YearOf(EncodeDate(2001, 1, 1)) + DayOfWeek(EncodeDate(2024, 3, 5)); end.",
         "2061"},
        // the report's names: fields, variables, <Line>, host objects and routines
        {"var R: string; begin if <Q.\"Amount\"> < 0 then R := 'neg' + IntToStr(<Line>) + IntToStr(<Rate>); "
         "end.",
         "neg32"},
        {"var R: string; begin Memo1.Text := 'a'; TfrxMemoView(Memo1).Font.Color := clRed; R := Memo1.Text + "
         "IntToStr(Memo1.Font.Color); end.",
         "a255"},
        {"var R: Integer; begin with Memo1 do begin Color := clBlue; R := Color; end; end.", "16711680"},
        {"var R: string; begin Report.Variables['X'] := 'v'; Set('Y', 'w'); R := Report.Variables['x'] + "
         "<Y>; end.",
         "vw"},
        {"var R: string; begin ShowMessage('nobody'); R := InputBox('c', 'p', 'dflt'); end.", "dflt"},
        // string lists and lists: sorted insertion, case-blind IndexOf, Text both ways, `with`
        {"var R: string; L: TStringList; begin L := TStringList.Create; L.Add('b'); L.Add('a'); "
         "L.Sorted := True; L.Add('C'); R := L.Strings[0] + L[2] + IntToStr(L.Count) + "
         "IntToStr(L.IndexOf('B')) + "
         "IntToStr(L.IndexOf('z')); L.Sorted := False; L.Text := 'x'#13#10'y'; with L do begin Add('z'); "
         "R := R + '|' + Strings[Count - 1] + IntToStr(Count); end; R := R + '|' + L.Text; L.Free; end.",
         "aC31-1|z3|x\r\ny\r\nz\r\n"},
        {"var R: Integer; L: TList; begin L := TList.Create; with L do begin Add(5); Add(7); Delete(0); "
         "Add(10); R := Items[0] + L[1] + Count; end; end.",
         "19"},
        // dynamic arrays: empty until SetLength, from 0
        {"var R: Integer; A: array of Integer; I: Integer; begin R := Length(A); SetLength(A, 3); "
         "for I := Low(A) to High(A) do A[I] := I * 2; R := R + Length(A) * 10 + A[2]; end.",
         "34"},
        // a script variable serves inside `with` when the object has no member of its name
        {"var R, Count: Integer; begin Count := 5; with Memo1 do begin Color := clRed; R := Count + Color; "
         "end; "
         "end.",
         "260"},
        {"var R: string; I: Integer; begin for I := 1 to 5 do case Chr(96 + I) of 'a', 'c': R := R + '1'; "
         "'d'..'z': R := R + '2'; else R := R + '0'; end; end.",
         "10122"},
        // comments of all three kinds
        {"// one\nvar R: Integer; { two\n lines } (* three *) begin R := 1 { inline } + 1; end.", "2"},
    };
    for (const auto& [source, expected] : cases)
        EXPECT_EQ(run(source), QString::fromUtf8(expected)) << source;
}

TEST(Script, ErrorsNameTheLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"var R: Integer;\nbegin\n  R := 1;\n  R := R div 0;\nend.", "Betik satır 4: "},
        {"var A: array[1..3] of Integer;\nbegin\n  A[4] := 1;\nend.", "Betik satır 3: Dizi sınırı aşıldı"},
        {"procedure P;\nbegin\n  Memo1.Text := Memo1.Nope;\nend;\nbegin\n  P;\nend.",
         "Betik satır 3: Bilinmeyen üye: Nope"},
        {"begin\n  Unknown := 1;\nend.", "Betik satır 2: Bilinmeyen değişken: Unknown"},
        {"var R: Integer;\nbegin\n  while True do\n    Inc(R);\nend.", "Betik satır "},
        {"begin\n  R := 1\nend", "Betik sözdizimi hatası, satır 3, sütun 4: 'end' sonrasında '.'"},
        {"var X: Integer;\nbegin\n  if X = 1 X := 2;\nend.", "Betik sözdizimi hatası, satır 3, sütun 12"},
        {"begin\n  { never closed\nend.", "Betik sözdizimi hatası, satır 2"},
        {"var L: TStringList;\nbegin\n  L := TStringList.Create;\n  L.Free;\n  L.Add('x');\nend.",
         "Betik satır 5: Serbest bırakılmış liste"},
        {"var L: TStringList;\nbegin\n  L := TStringList.Create;\n  L.Add('x');\n  L.Delete(1);\nend.",
         "Betik satır 5: Liste dizini sınır dışında"},
        {"var L: TStringList;\nbegin\n  L := TStringList.Create;\n  L.Duplicates := 1;\nend.",
         "Betik satır 4: Bilinmeyen üye: Duplicates"},
        {"var A: array[1..2] of Integer;\nbegin\n  SetLength(A, 4);\nend.", "Betik satır 3: A sabit boyutlu"},
        {"begin\n  with Memo1 do\n    Nope(1);\nend.", "Betik satır 3: Bilinmeyen yordam: Nope"},
        {"begin\n  Memo1.Text := <SUM(<Q.\"Amount\">)>;\nend.",
         "Betik sözdizimi hatası, satır 2, sütun 17: toplam işlevleri yalnız bir olay yordamında"},
    };
    for (const auto& [source, expected] : cases)
        EXPECT_TRUE(run(source).startsWith(QString::fromUtf8(expected)))
            << source << " -> " << run(source).toStdString();
    EXPECT_TRUE(
        run("var R: Integer;\nbegin\n  while True do\n    Inc(R);\nend.").contains(u"adımda bitmedi"_s));
    // Chains without nesting are as deep to run and to free as nested ones: too long is a syntax
    // error, not a stack overflow.
    const QByteArray sum =
        "var R: Integer;\nbegin\n  R := 1" + QByteArray("+ 1").repeated(100000) + ";\nend.";
    const QByteArray chain = "begin\n  Memo1" + QByteArray(".Font").repeated(100000) + " := 1;\nend.";
    const QByteArray negations =
        "var R: Integer;\nbegin\n  R := " + QByteArray("- ").repeated(100000) + "1;\nend.";
    for (const QByteArray& source : {sum, chain, negations})
        EXPECT_TRUE(run(source.constData()).startsWith(u"Betik sözdizimi hatası"_s))
            << run(source.constData()).left(80).toStdString();
}

TEST(Script, HandlersKeepGlobalsBetweenCalls) {
    Host host;
    Script s =
        Script::parse(u"var Total: Extended; Names: array[1..2] of string;\n"
                      "procedure Row(Sender: TfrxComponent);\nbegin\n  Total := Total + <Q.\"Amount\">;\n"
                      "  TfrxMemoView(Sender).Text := FloatToStr(Total);\nend;\n"
                      "begin\n  Names[2] := 'two';\nend."_s);
    EXPECT_FALSE(s.isEmpty());
    s.runMain(host);
    EXPECT_TRUE(s.hasRoutine(u"row"_s));
    s.call(host, u"Row"_s, {QVariant::fromValue(ScriptRef{1, 0})});
    s.call(host, u"ROW"_s, {QVariant::fromValue(ScriptRef{1, 0}), 42}); // extra arguments are dropped
    EXPECT_EQ(s.global(u"total"_s)->toDouble(), -25.0);
    EXPECT_EQ(host.memo[u"0text"_s].toString(), u"-25"_s);
    EXPECT_EQ(s.globalElement(u"Names"_s, 2)->toString(), u"two"_s);
    EXPECT_FALSE(s.globalElement(u"Names"_s, 3));
    EXPECT_TRUE(Script::parse(u"{ comment } begin\n end."_s).isEmpty());
}

// Aggregates in code, bracketed and nested or bare, belong to the routine they are written in.
TEST(Script, AggregatesInCodeBelongToTheirRoutine) {
    Script s = Script::parse(u"procedure Foot(Sender: TfrxComponent);\nvar T: Extended;\nbegin\n"
                             "  T := <SUM(<Q.\"Amount\">, MD)> + SUM(<Q.\"Amount\">, MD);\n"
                             "  if <Q.\"Amount\"> > 0 then T := MAX(<Q.\"Amount\">);\nend;\nbegin\nend."_s);
    EXPECT_EQ(s.aggregates(u"foot"_s).size(), 3);
    EXPECT_TRUE(s.aggregates(u"other"_s).isEmpty());
}

} // namespace

namespace {

// The check lists what of a script the engine does not run: nothing for scripts it runs in full.
TEST(ScriptCheck, ListsOnlyWhatTheEngineDoesNotRun) {
    const auto check = [](const char* script) {
        const QString xml = uR"(<TfrxReport ScriptText.Text="%1"><TfrxReportPage Name="Page1">
<TfrxMasterData Name="MD"><TfrxMemoView Name="Memo1"/><TfrxChartView Name="Chart1"/></TfrxMasterData>
</TfrxReportPage></TfrxReport>)"_s.arg(
            QString::fromUtf8(script).toHtmlEscaped().replace(u"\n"_s, u"&#10;"_s));
        return unsupportedScriptFeatures(parseTemplate(xml.toUtf8()));
    };
    EXPECT_EQ(check("begin\n  // nothing\nend."), QStringList());
    EXPECT_EQ(check("procedure P(Sender: TfrxComponent);\nbegin\n  Memo1.Font.Color := clRed;\n"
                    "  TfrxMemoView(Sender).Frame.Typ := ftLeft + ftTop;\n  MD.Visible := Engine.FinalPass;\n"
                    "  Report.Variables['A'] := Memo1.Value;\n  Engine.AddAnchor('A');\n"
                    "  Memo1.Text := IntToStr(Engine.GetAnchorPage('A'));\nend;\nbegin\nend."),
              QStringList());
    EXPECT_EQ(
        check("var L: TStringList;\nbegin\n  Memo1.Checked := True;\n  Chart1.AddSeries(csBar);\n"
              "  TfrxShapeView.Create(Memo1);\n  Beep(1);\n  Chart1.Series[0].AddXY(1, 2);\n"
              "  L := TStringList.Create;\n  L.Sorted := True;\n  frxGlobalVariables['Total'] := L.Count;\n"
              "  with Chart1 do\n    AddSeries(csPie);\n  Engine.NewColumn;\nend."),
        (QStringList{u"Script: member Memo1.Checked of TfrxMemoView not supported (line 3)"_s,
                     u"Script: creates objects at run time (TfrxShapeView.Create), not run (line 5)"_s,
                     u"Script: routine Beep not supported (line 6)"_s}));
    const QStringList broken = check("begin\n  if then;\nend.");
    ASSERT_EQ(broken.size(), 1);
    EXPECT_TRUE(
        broken[0].startsWith(u"Script: does not parse, not run: Betik sözdizimi hatası, satır 2, sütun 6"_s))
        << broken[0].toStdString();
}

} // namespace
