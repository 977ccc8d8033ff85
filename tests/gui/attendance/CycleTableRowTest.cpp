// One day of a shift's cycle: placing periods, the collisions across
// midnight, and the hour cells they light.
#include "gui/attendance/AttendanceShiftCycleTableListItem.h"
#include "tests/gui/attendance/AttendanceTestSupport.h"

namespace attendance_test {
namespace {

// Places periods on the day rows of a shift's cycle table and checks which periods each row keeps
// and which minutes its hour cells light. A period has two ranges: the work times light the cells,
// and the wider check window also counts when periods collide. Three consecutive days share one
// list, because a period crossing midnight lights the next row and can push out a period there or
// on the day before.
TimeTableInfo Fixed(int id, LPCTSTR start, LPCTSTR end, LPCTSTR checkStart, LPCTSTR checkEnd) {
  TimeTableInfo t;
  t.ID = id;
  t.Name = FormatWString(L"Period %d", id).c_str();
  t.StartWorkTime = start;
  t.EndWorkTime = end;
  t.ValidCheckTimeStart = checkStart;
  t.ValidCheckTimeEnd = checkEnd;
  return t;
}

class CycleTableRowTest : public common_test::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    wnd_ = std::make_unique<common_test::CTestWnd>(L"CycleTableTestWnd.xml");
    list_ = static_cast<CListUI*>(wnd_->Find(L"cycle_list"));
    ASSERT_NE(list_, nullptr);
    for (int i = 1; i <= 3; ++i) {
      // The list gets the row's control, while rows_ keeps the row object for the tests. These
      // plain pointers are used only while wnd_ exists.
      auto* row = new CAttendanceShiftCycleTableListItem(i, FormatWString(L"Day %d", i).c_str(),
                                                          wnd_->GetPaintManager());
      ASSERT_NE(row->GetControl(), nullptr);
      list_->Add(row->GetControl());
      rows_.push_back(row);
    }
  }
  void TearDown() override {
    // The window goes first, before the base fixture takes down the program folder it was built
    // from.
    wnd_.reset();
    ProgramFolderTest::TearDown();
  }
  // Minutes lit in each of the row's 24 hour cells.
  static std::vector<int> Lit(const CAttendanceShiftCycleTableListItem* row) {
    std::vector<int> lit;
    // A fully lit hour counts 60, a dark one 0.
    for (int h = 0; h < kHoursPerDay; ++h) lit.push_back(row->GetHourCell(h)->GetOnCount());
    return lit;
  }
  // Minutes lit per hour: `count` for hours first..last, the rest dark.
  static std::vector<int> Hours(std::initializer_list<std::pair<int, int>> litHours) {
    // Hours that are not listed stay dark: {{22, 60}, {23, 59}} gives 60 at index 22, 59 at index
    // 23 and 0 elsewhere.
    std::vector<int> lit(kHoursPerDay, 0);
    for (auto [hour, minutes] : litHours) lit[hour] = minutes;
    return lit;
  }
  // Both ends are included. Span(0, -1) never enters the loop and so stands for a row with nothing
  // lit.
  static std::vector<int> Span(int first, int last, int minutes = 60) {
    std::vector<int> lit(kHoursPerDay, 0);
    for (int h = first; h <= last; ++h) lit[h] = minutes;
    return lit;
  }

  std::unique_ptr<common_test::CTestWnd> wnd_;
  CListUI* list_ = nullptr;
  std::vector<CAttendanceShiftCycleTableListItem*> rows_;
};

TEST_F(CycleTableRowTest, ADayPeriodLightsItsHoursOnce) {
  CAttendanceShiftCycleTableListItem* row = rows_[1];
  EXPECT_EQ(Lit(row), Span(0, -1));
  EXPECT_EQ(row->GetIndex(), 2);
  EXPECT_EQ(row->GetText(), L"Day 2");
  ASSERT_TRUE(row->AddPeriod(Fixed(7, L"08:30", L"17:00", L"08:00", L"17:30")));
  // 08:30 to 17:00 lights minutes 30 to 59 of hour 8 and all of hours 9 to 16. The end is
  // exclusive, so hour 17 stays dark.
  std::vector<int> expected = Span(9, 16);
  expected[8] = 30;
  EXPECT_EQ(Lit(row), expected);
  EXPECT_FALSE(row->GetHourCell(8)->IsMinuteOn(29));
  EXPECT_TRUE(row->GetHourCell(8)->IsMinuteOn(30));
  // Placing the same period again returns false and leaves both the cells and the ID list as they
  // were.
  EXPECT_FALSE(row->AddPeriod(Fixed(7, L"08:30", L"17:00", L"08:00", L"17:30")));
  EXPECT_EQ(Lit(row), expected);
  EXPECT_EQ(row->GetPeriodIDs(), std::vector<int>{7});
  EXPECT_EQ(Lit(rows_[0]), Span(0, -1));
  EXPECT_EQ(Lit(rows_[2]), Span(0, -1));
}

TEST_F(CycleTableRowTest, ACollidingWindowReplacesAPeriodAndAFreeOneStaysBeside) {
  CAttendanceShiftCycleTableListItem* row = rows_[1];
  ASSERT_TRUE(row->AddPeriod(Fixed(1, L"08:00", L"12:00", L"07:00", L"12:30")));
  ASSERT_TRUE(row->AddPeriod(Fixed(2, L"13:00", L"17:00", L"12:45", L"18:00")));
  EXPECT_EQ(row->GetPeriodIDs(), (std::vector<int>{1, 2}));
  // The windows end at 12:30 and start at 12:45, so both periods stay. Hour 12 lies between the
  // work times and is dark.
  std::vector<int> both = Span(8, 16);
  both[12] = 0;
  EXPECT_EQ(Lit(row), both);
  ASSERT_TRUE(row->AddPeriod(Fixed(3, L"10:00", L"14:00", L"12:30", L"14:30")));  // touches 1's window end
  // Period 3's window, 12:30 to 14:30, meets 1's at its end and overlaps 2's from 12:45, so one
  // call removes both.
  EXPECT_EQ(row->GetPeriodIDs(), std::vector<int>{3});
  EXPECT_EQ(Lit(row), Span(10, 13));
}

TEST_F(CycleTableRowTest, ANightPeriodLightsTheNextMorningUntilItsRowIsCleared) {
  ASSERT_TRUE(rows_[0]->AddPeriod(Fixed(5, L"22:00", L"06:00", L"21:00", L"07:00")));
  EXPECT_TRUE(rows_[0]->HasPeriodCrossingMidnight());
  // Hour 23 counts 59 because the last minute of the day is not lit when a period runs past
  // midnight.
  EXPECT_EQ(Lit(rows_[0]), Hours({{22, 60}, {23, 59}}));
  EXPECT_EQ(Lit(rows_[1]), Span(0, 5));
  EXPECT_EQ(Lit(rows_[2]), Span(0, -1));
  // The morning part is only shown on the second row; the period belongs to the first, so clearing
  // that one darkens both.
  rows_[0]->ClearPeriods();
  EXPECT_EQ(Lit(rows_[0]), Span(0, -1));
  EXPECT_EQ(Lit(rows_[1]), Span(0, -1));
}

TEST_F(CycleTableRowTest, APeriodReplacesTheDayBeforesNightPeriodWhoseWindowItMeets) {
  ASSERT_TRUE(rows_[0]->AddPeriod(Fixed(5, L"22:00", L"06:00", L"21:00", L"07:00")));
  ASSERT_TRUE(rows_[2]->AddPeriod(Fixed(8, L"09:00", L"17:00", L"08:00", L"18:00")));
  ASSERT_TRUE(rows_[1]->AddPeriod(Fixed(6, L"06:00", L"14:00", L"05:00", L"15:00")));
  // Period 5's window runs until 07:00 on day 2 and 6's opens at 05:00, so 5 leaves day 1 and its
  // morning light leaves day 2.
  EXPECT_TRUE(rows_[0]->GetPeriodIDs().empty());
  EXPECT_EQ(Lit(rows_[0]), Span(0, -1));
  EXPECT_EQ(Lit(rows_[1]), Span(6, 13));
  EXPECT_EQ(rows_[2]->GetPeriodIDs(), std::vector<int>{8});  // its window starts after 6's ends

  // A night period whose window runs into the next day's early one.
  ASSERT_TRUE(rows_[1]->AddPeriod(Fixed(9, L"20:00", L"04:00", L"19:00", L"08:30")));
  // Period 9's window ends at 08:30 on day 3, after 8's opens at 08:00. That is enough to remove
  // 8, although the work times, ending at 04:00 and starting at 09:00, are far apart.
  EXPECT_TRUE(rows_[2]->GetPeriodIDs().empty());
  EXPECT_EQ(Lit(rows_[2]), Span(0, 3));
}

TEST_F(CycleTableRowTest, AFlexibleFreePeriodCoversADayFromItsStart) {
  TimeTableInfo free;
  free.ID = 4;
  free.Type = 1;
  free.ValidCheckTime = L"08:00";
  free.WorkPerDay = L"08:00";
  ASSERT_TRUE(rows_[0]->AddPeriod(free));
  // The eight hours of WorkPerDay do not limit the light. It runs from 08:00 to 07:59 the next
  // day, so hour 23 here and hour 7 on the next row count 59 each.
  std::vector<int> day = Span(8, 23);
  day[23] = 59;
  EXPECT_EQ(Lit(rows_[0]), day);
  std::vector<int> morning = Span(0, 7);
  morning[7] = 59;
  EXPECT_EQ(Lit(rows_[1]), morning);
}

TEST_F(CycleTableRowTest, APeriodWhoseTimesDoNotParseIsRefused) {
  EXPECT_FALSE(rows_[0]->AddPeriod(Fixed(1, L"", L"17:00", L"07:00", L"18:00")));
  EXPECT_FALSE(rows_[0]->AddPeriod(Fixed(2, L"8 o'clock", L"17:00", L"07:00", L"18:00")));
  // A free period with neither its check time nor its daily hours set is refused as well.
  TimeTableInfo free;
  free.ID = 3;
  free.Type = 1;
  EXPECT_FALSE(rows_[0]->AddPeriod(free));
  EXPECT_TRUE(rows_[0]->GetPeriodIDs().empty());
}

}  // namespace
}  // namespace attendance_test
