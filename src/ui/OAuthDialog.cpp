#include "ui/OAuthDialog.h"

#include "app/Shell.h"
#include "common/Error.h"

#include <algorithm>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace varnelo::ui {

namespace {

const QString kSection = u"MailSettings"_s;

} // namespace

OAuthDialog::OAuthDialog(app::Shell& shell, std::function<void()> signIn, QWidget* parent)
    : QDialog(parent), m_shell(shell), m_signInHook(std::move(signIn)) {
    setWindowTitle(u"OAuth 2.0 Ayarları"_s);
    m_provider = new QComboBox;
    m_provider->setObjectName(u"provider"_s);
    m_provider->addItem(u"Microsoft 365"_s, u"microsoft"_s);
    m_provider->addItem(u"Google"_s, u"google"_s);
    m_provider->addItem(u"Diğer"_s, u"other"_s);
    m_grant = new QComboBox;
    m_grant->setObjectName(u"grant"_s);
    m_grant->addItem(u"Uygulama izni (istemci kimlik bilgileri)"_s, u"client"_s);
    m_grant->addItem(u"Etkileşimli oturum açma"_s, u"code"_s);
    m_tenant = addEdit(u"tenant"_s);
    m_tenant->setPlaceholderText(u"contoso.onmicrosoft.com"_s);
    m_clientId = addEdit(u"clientId"_s);
    m_clientSecret = addEdit(u"clientSecret"_s);
    m_clientSecret->setEchoMode(QLineEdit::Password);
    m_mailbox = addEdit(u"mailbox"_s);
    m_mailbox->setPlaceholderText(u"rapor@firma.com.tr"_s);
    m_scope = addEdit(u"scope"_s);
    m_tokenUrl = addEdit(u"tokenUrl"_s);
    m_authorizeUrl = addEdit(u"authorizeUrl"_s);
    for (QLineEdit* e : {m_scope, m_tokenUrl, m_authorizeUrl})
        e->setMinimumWidth(fontMetrics().horizontalAdvance(u'x') * 64);

    m_tenantLabel = new QLabel(u"Kiracı (tenant):"_s);
    auto* form = new QFormLayout;
    form->addRow(u"Sağlayıcı:"_s, m_provider);
    form->addRow(m_tenantLabel, m_tenant);
    form->addRow(u"İstemci kimliği:"_s, m_clientId);
    form->addRow(u"İstemci parolası:"_s, m_clientSecret);
    form->addRow(u"Posta kutusu:"_s, m_mailbox);
    form->addRow(u"İzin türü:"_s, m_grant);
    form->addRow(u"Kapsam:"_s, m_scope);
    form->addRow(u"Belirteç adresi:"_s, m_tokenUrl);
    form->addRow(u"Yetkilendirme adresi:"_s, m_authorizeUrl);

    m_signIn = new QPushButton(u"Oturum Aç"_s);
    m_signIn->setObjectName(u"signIn"_s);
    m_signInState = new QLabel;
    m_signInState->setObjectName(u"signInState"_s);
    auto* signInRow = new QHBoxLayout;
    signInRow->addWidget(m_signIn);
    signInRow->addWidget(m_signInState, 1);
    form->addRow(QString(), signInRow);

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    m_buttons->button(QDialogButtonBox::Save)->setText(u"Kaydet"_s);
    m_buttons->button(QDialogButtonBox::Cancel)->setText(u"Vazgeç"_s);
    auto* column = new QVBoxLayout(this);
    column->addLayout(form);
    column->addWidget(m_buttons);

    load();
    connect(m_buttons, &QDialogButtonBox::accepted, this, &OAuthDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &OAuthDialog::reject);
    connect(m_provider, &QComboBox::activated, this, &OAuthDialog::providerChanged);
    connect(m_grant, &QComboBox::activated, this, [this] {
        const QString scope = defaultScope();
        if (!scope.isEmpty()) m_scope->setText(scope);
        updateUrls(); // Microsoft's sign-in without a tenant goes to "organizations"
        updateState();
    });
    connect(m_tenant, &QLineEdit::textChanged, this, &OAuthDialog::updateUrls);
    // The sign-in reads the client from the settings: what is on screen is saved first.
    connect(m_signIn, &QPushButton::clicked, this, [this] {
        try {
            save();
        } catch (const Error& e) {
            m_shell.showError(e.message());
            return;
        }
        if (m_signInHook) m_signInHook();
    });
}

QLineEdit* OAuthDialog::addEdit(const QString& objectName) {
    auto* e = new QLineEdit;
    e->setObjectName(objectName);
    return e;
}

QLineEdit* OAuthDialog::edit(const QString& objectName) const {
    return findChild<QLineEdit*>(objectName);
}

mailing::OAuthProvider OAuthDialog::provider() const {
    return mailing::oauthProviderOf(m_provider->currentData().toString());
}

mailing::OAuthGrant OAuthDialog::grant() const {
    return mailing::oauthGrantOf(m_grant->currentData().toString(), provider());
}

QString OAuthDialog::defaultScope() const {
    return mailing::defaultOAuthScope(provider(), grant());
}

void OAuthDialog::load() {
    auto read = [this](const QString& key) { return m_shell.readSetting(kSection, key); };
    const int provider = m_provider->findData(read(u"OAuthProvider"_s));
    m_provider->setCurrentIndex(std::max(provider, 0));
    const int grant = m_grant->findData(read(u"OAuthGrant"_s));
    m_grant->setCurrentIndex(std::max(grant, 0));
    m_tenant->setText(read(u"OAuthTenant"_s));
    m_clientId->setText(read(u"OAuthClientId"_s));
    m_clientSecret->setText(read(u"OAuthClientSecret"_s));
    m_mailbox->setText(read(u"OAuthMailbox"_s));
    const QString scope = read(u"OAuthScope"_s);
    m_scope->setText(scope.isEmpty() ? defaultScope() : scope);
    m_tokenUrl->setText(read(u"OAuthTokenUrl"_s));
    m_authorizeUrl->setText(read(u"OAuthAuthorizeUrl"_s));
    updateUrls();
    updateState();
}

void OAuthDialog::providerChanged() {
    const QString provider = m_provider->currentData().toString();
    // Google gives no client-credentials grant for a Gmail mailbox.
    if (provider == u"google"_s) m_grant->setCurrentIndex(m_grant->findData(u"code"_s));
    const QString scope = defaultScope();
    if (!scope.isEmpty()) m_scope->setText(scope);
    if (provider == u"other"_s) {
        // Whatever the last provider showed is not this server's.
        m_tokenUrl->clear();
        m_authorizeUrl->clear();
    }
    updateUrls();
    updateState();
}

// The two providers' endpoints are the ones a send uses; only "Diğer" takes typed ones.
void OAuthDialog::updateUrls() {
    const bool typed = provider() == mailing::OAuthProvider::Other;
    m_tokenUrl->setReadOnly(!typed);
    m_authorizeUrl->setReadOnly(!typed);
    if (typed) return;
    const mailing::OAuthEndpoints endpoints =
        mailing::providerEndpoints(provider(), grant(), m_tenant->text().trimmed());
    m_tokenUrl->setText(endpoints.token.toString());
    m_authorizeUrl->setText(endpoints.authorize.toString());
}

void OAuthDialog::updateState() {
    const bool microsoft = m_provider->currentData().toString() == u"microsoft"_s;
    m_tenant->setVisible(microsoft);
    m_tenantLabel->setVisible(microsoft);
    const bool interactive = m_grant->currentData().toString() == u"code"_s;
    m_signIn->setVisible(interactive);
    m_signInState->setVisible(interactive);
    m_signIn->setEnabled(bool(m_signInHook));
    m_signInState->setText(m_shell.readSetting(kSection, u"OAuthRefreshToken"_s).isEmpty()
                               ? u"Henüz oturum açılmadı."_s
                               : u"Oturum açık."_s);
}

void OAuthDialog::save() {
    auto write = [this](const QString& key, const QString& value) {
        m_shell.writeSetting(kSection, key, value);
    };
    const QString provider = m_provider->currentData().toString();
    write(u"OAuthProvider"_s, provider);
    write(u"OAuthTenant"_s, m_tenant->text().trimmed());
    write(u"OAuthClientId"_s, m_clientId->text().trimmed());
    write(u"OAuthClientSecret"_s, m_clientSecret->text());
    write(u"OAuthMailbox"_s, m_mailbox->text().trimmed());
    write(u"OAuthScope"_s, m_scope->text().trimmed());
    write(u"OAuthGrant"_s, m_grant->currentData().toString());
    if (provider == u"other"_s) {
        write(u"OAuthTokenUrl"_s, m_tokenUrl->text().trimmed());
        write(u"OAuthAuthorizeUrl"_s, m_authorizeUrl->text().trimmed());
    }
}

void OAuthDialog::accept() {
    try {
        save();
    } catch (const Error& e) {
        m_shell.showError(e.message());
        return;
    }
    QDialog::accept();
}

} // namespace varnelo::ui
