/*
 * Saves and reads the mail account through the settings manager and checks what lands in the
 * SystemSetting table, one row per key. The password row is encrypted with a key kept in a file of
 * the config folder, so reading it back needs both the database and that file. Several tests
 * damage one side, by removing the key file, writing rows with plain SQL or refusing a write with
 * a trigger, and then check what the manager still reports.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "data/settings/SettingSecret.h"
#include "data/settings/SystemSetting.h"
#include "tests/data/record/StoreTestDatabase.h"

namespace {

class SystemSettingTest : public StoreTestDatabase {
 protected:
  // Password and port are the parts the tests vary; the other fields stay fixed so that they can
  // be compared after reading back.
  static SmtpInfo Account(const wchar_t* password, int port) {
    SmtpInfo info;
    info.NickName = L"Front desk";
    info.UserName = L"doors@example.org";
    info.Password = password;
    info.Server = L"smtp.example.org";
    info.Port = port;
    return info;
  }
  CSystemSettingManager* settings_ = CSystemSettingManager::GetInstance();
};

TEST_F(SystemSettingTest, EmptyDatabaseReadsNotSet) {
  // Filled beforehand, so that a read which merely left missing settings untouched would be
  // noticed.
  SmtpInfo info = Account(L"x", 99);
  EXPECT_TRUE(settings_->GetSmtpInfo(&info));
  EXPECT_EQ(info.NickName, L"");
  EXPECT_EQ(info.UserName, L"");
  EXPECT_EQ(info.Password, L"");
  EXPECT_EQ(info.Server, L"");
  EXPECT_EQ(info.Port, 0);
  EXPECT_TRUE(settings_->GetSmtpInfo(nullptr));
}

TEST_F(SystemSettingTest, SaveWritesOneRowPerKeyAndReadsBack) {
  ASSERT_TRUE(settings_->SetSmtpInfo(Account(L"first secret", 587)));
  // The second save must replace the first one's rows. Its password has a non-ASCII letter and
  // quotes, to show that both survive encryption and storage.
  ASSERT_TRUE(settings_->SetSmtpInfo(Account(L"s3cr\u00e9t \"quoted\"", 25)));

  EXPECT_EQ(ScalarInt(L"SELECT COUNT(*) FROM SystemSetting"), 5);
  // A total of five could still hide one key stored twice and another missing.
  for (const wchar_t* key : {kSmtpNickNameKey, kSmtpUserNameKey, kSmtpPasswordKey, kSmtpServerKey, kSmtpPortKey}) {
    EXPECT_EQ(ScalarInt(std::wstring(L"SELECT COUNT(*) FROM SystemSetting WHERE Key='") + key + L"'"), 1) << key;
  }
  EXPECT_EQ(Scalar(L"SELECT typeof(Value) FROM SystemSetting WHERE Key='SmtpPort'"), L"integer");
  EXPECT_EQ(Scalar(L"SELECT Value FROM SystemSetting WHERE Key='SmtpPort'"), L"25");

  SmtpInfo info;
  ASSERT_TRUE(settings_->GetSmtpInfo(&info));
  EXPECT_EQ(info.NickName, L"Front desk");
  EXPECT_EQ(info.UserName, L"doors@example.org");
  EXPECT_EQ(info.Password, L"s3cr\u00e9t \"quoted\"");
  EXPECT_EQ(info.Server, L"smtp.example.org");
  EXPECT_EQ(info.Port, 25);
}

TEST_F(SystemSettingTest, PasswordIsStoredEncryptedUnderAnOwnerOnlyKey) {
  ASSERT_TRUE(settings_->SetSmtpInfo(Account(L"hunter2", 25)));
  const std::wstring stored = Scalar(L"SELECT Value FROM SystemSetting WHERE Key='SmtpPassword'");
  EXPECT_TRUE(stored.starts_with(L"enc1:")) << "stored in the clear";
  EXPECT_EQ(stored.find(L"hunter2"), std::wstring::npos);

  struct stat st {};
  ASSERT_EQ(::stat((folder_ / "config" / "SettingKey.bin").c_str(), &st), 0);
  // The mask drops the file type bits from st_mode; 0600 leaves reading and writing to the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);

  // A fresh nonce each time: the same password never gives the same text.
  ASSERT_TRUE(settings_->SetSmtpInfo(Account(L"hunter2", 25)));
  EXPECT_NE(Scalar(L"SELECT Value FROM SystemSetting WHERE Key='SmtpPassword'"), stored);
}

TEST_F(SystemSettingTest, PasswordThatCannotBeDecryptedReadsEmpty) {
  ASSERT_TRUE(settings_->SetSmtpInfo(Account(L"hunter2", 25)));
  const std::wstring stored = Scalar(L"SELECT Value FROM SystemSetting WHERE Key='SmtpPassword'");

  // Another setting key (the value moved to another row) or an altered text.
  EXPECT_EQ(orvo::settings::DecryptSettingSecret(L"SmtpUserName", stored), L"");
  std::wstring altered = stored;
  // "enc1:" takes indexes 0 to 4, so index 8 lies in the encrypted text behind it. Choosing
  // between A and B makes sure the character really changes.
  altered[8] = altered[8] == L'A' ? L'B' : L'A';
  EXPECT_EQ(orvo::settings::DecryptSettingSecret(kSmtpPasswordKey, altered), L"");

  // The altered text was never written to the table, so the stored password still decrypts here.
  EXPECT_FALSE(settings_->IsSmtpPasswordLost());
  // The key file lost (as after a restore from another computer): the value
  // is unreadable, not mistaken for clear text, and said to be lost.
  std::filesystem::remove(folder_ / "config" / "SettingKey.bin");
  SmtpInfo info;
  // An unreadable password doesn't fail the whole read: the other settings arrive and the password
  // is empty. IsSmtpPasswordLost tells this apart from a password that was never set.
  ASSERT_TRUE(settings_->GetSmtpInfo(&info));
  EXPECT_EQ(info.Password, L"");
  EXPECT_EQ(info.Server, L"smtp.example.org");
  EXPECT_TRUE(settings_->IsSmtpPasswordLost());
}

TEST_F(SystemSettingTest, NoPasswordAnEmptyOneOrAClearOneIsNotLost) {
  EXPECT_FALSE(settings_->IsSmtpPasswordLost());  // no row
  ASSERT_TRUE(settings_->SetSmtpInfo(Account(L"", 25)));
  // Without the key file an encrypted password would count as lost; an empty one must not.
  // remove() doesn't throw if there is no such file.
  std::filesystem::remove(folder_ / "config" / "SettingKey.bin");
  EXPECT_FALSE(settings_->IsSmtpPasswordLost());
  // Text without the "enc1:" mark is taken as clear text and needs no key, so the missing file
  // doesn't matter.
  Exec(L"REPLACE INTO SystemSetting (Key, Value) VALUES ('SmtpPassword', 'plain old')");
  EXPECT_FALSE(settings_->IsSmtpPasswordLost());
}

TEST_F(SystemSettingTest, PasswordWrittenInTheClearByAnOlderVersionStillReads) {
  Exec(L"REPLACE INTO SystemSetting (Key, Value) VALUES ('SmtpPassword', 'plain old')");
  SmtpInfo info;
  ASSERT_TRUE(settings_->GetSmtpInfo(&info));
  EXPECT_EQ(info.Password, L"plain old");
}

TEST_F(SystemSettingTest, FailedSaveRollsBackEveryKey) {
  ASSERT_TRUE(settings_->SetSmtpInfo(Account(L"old", 25)));
  // ABORT undoes just the refused statement. Other keys written earlier in the same save return to
  // their old values only if the whole save is rolled back.
  Exec(L"CREATE TRIGGER refuse_server BEFORE INSERT ON SystemSetting WHEN NEW.Key = 'SmtpServer' "
       L"BEGIN SELECT RAISE(ABORT, 'refused'); END");

  SmtpInfo changed = Account(L"new", 465);
  changed.NickName = L"Changed";
  EXPECT_THROW(settings_->SetSmtpInfo(changed), CppSQLite3Exception);

  SmtpInfo info;
  ASSERT_TRUE(settings_->GetSmtpInfo(&info));
  EXPECT_EQ(info.NickName, L"Front desk");
  EXPECT_EQ(info.Password, L"old");
  EXPECT_EQ(info.Port, 25);
  // No transaction is left open on the connection.
  EXPECT_NO_THROW(Exec(L"BEGIN"));
  // Ends the transaction that the BEGIN above opened as a probe.
  Exec(L"ROLLBACK");
}

}  // namespace
