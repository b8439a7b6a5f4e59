// The registry names the program reads and writes: key paths, value names and
// the defaults that stand when a value is missing. Users' registries, the
// player and the installer hold them already, so they never change; they are
// spelled here and nowhere else in the program, and a new setting gets its
// line here first. Which values live under which key, and who reads them:
//
// HKEY_LOCAL_MACHINE kPlayerKey, the machine settings (read only):
//   CrashReportUrl, SiteHost, SitePort, ServerPort, AdHost, AdPort,
//   __Timeout__ (the poll interval), __WaitLimit__ (the longest retry wait),
//   InstallCookieDomain1 and 2 with InstallCookieSite1 and 2.
// HKEY_CURRENT_USER kPlayerKey, the client's standing with the service:
//   ClientId, SecretKey, SequenceNum, NotificationETag, Partner.
// HKEY_CURRENT_USER kGeneralSettingsKey: the loop id record
//   (NewlyCreatedLoopLocalID, DeletedLoopLocalID), ShowExceedMaxFrameErrMesg,
//   NotifyUpdates, MinimumMessageCount.
// HKEY_CURRENT_USER kCacheSettingsKey: ThumbCacheLocation, ZoomCacheLocation,
//   CacheSize (megabytes).
// HKEY_CURRENT_USER kConnectionSettingsKey: ProxyServer, ProxyPort,
//   ConnectionType.
// HKEY_CURRENT_USER kUserProfileKey: the user's profile, one value a field.
//
// Immutable.
#pragma once

#include "win32/WinTypes.h"

// Keys.
inline constexpr char kPlayerKey[] = "SOFTWARE\\Zembla Player";
inline constexpr char kGeneralSettingsKey[] = "SOFTWARE\\Zembla Player\\Settings\\General";
inline constexpr char kCacheSettingsKey[] = "SOFTWARE\\Zembla Player\\Settings\\Cache";
inline constexpr char kConnectionSettingsKey[] = "SOFTWARE\\Zembla Player\\Settings\\Connection";
inline constexpr char kUserProfileKey[] = "SOFTWARE\\Zembla Player\\UserProfile";

// The machine settings.
inline constexpr char kCrashReportUrlValue[] = "CrashReportUrl";
inline constexpr char kSiteHostValue[] = "SiteHost";
inline constexpr char kSitePortValue[] = "SitePort";
inline constexpr DWORD kDefaultSitePort = 80;
inline constexpr char kServerPortValue[] = "ServerPort";
inline constexpr DWORD kDefaultServerPort = 80;
inline constexpr char kAdHostValue[] = "AdHost";
inline constexpr char kAdPortValue[] = "AdPort";
inline constexpr DWORD kDefaultAdPort = 80;
inline constexpr char kPollIntervalValue[] = "__Timeout__";
inline constexpr char kWaitLimitValue[] = "__WaitLimit__";
// The installation cookie's web domains and the sites set on each, in pairs.
inline constexpr const char* kCookieDomainValues[] = {"InstallCookieDomain1", "InstallCookieDomain2"};
inline constexpr const char* kCookieSiteValues[] = {"InstallCookieSite1", "InstallCookieSite2"};

// The client's standing (ClientRegistry.h reads and writes them).
inline constexpr char kClientIdValue[] = "ClientId";
inline constexpr char kSecretKeyValue[] = "SecretKey";
inline constexpr char kSequenceNumValue[] = "SequenceNum";
inline constexpr char kNotificationETagValue[] = "NotificationETag";
inline constexpr char kPartnerValue[] = "Partner";
inline constexpr char kDefaultPartner[] = "ZB";

// Settings\General.
inline constexpr char kNewestLoopValue[] = "NewlyCreatedLoopLocalID";
inline constexpr char kRemovedLoopValue[] = "DeletedLoopLocalID";
inline constexpr char kShowFrameLimitValue[] = "ShowExceedMaxFrameErrMesg";
inline constexpr char kNotifyUpdatesValue[] = "NotifyUpdates";
inline constexpr char kMinimumMessageCountValue[] = "MinimumMessageCount";

// Settings\Cache.
inline constexpr char kThumbCacheLocationValue[] = "ThumbCacheLocation";
inline constexpr char kZoomCacheLocationValue[] = "ZoomCacheLocation";
inline constexpr char kCacheSizeValue[] = "CacheSize";
inline constexpr DWORD kDefaultCacheSizeMb = 30;

// Settings\Connection.
inline constexpr char kProxyServerValue[] = "ProxyServer";
inline constexpr char kProxyPortValue[] = "ProxyPort";
inline constexpr char kConnectionTypeValue[] = "ConnectionType";

// UserProfile.
inline constexpr char kFirstNameValue[] = "FirstName";
inline constexpr char kLastNameValue[] = "LastName";
inline constexpr char kEmailValue[] = "Email";
inline constexpr char kCountryValue[] = "Country";
inline constexpr char kZipCodeValue[] = "ZipCode";
inline constexpr char kAgeValue[] = "Age";
inline constexpr char kGenderValue[] = "Gender";
