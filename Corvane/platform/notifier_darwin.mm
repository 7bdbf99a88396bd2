// The notifier on Apple: UserNotifications with the category CORVANE_ALERT and its three
// buttons. Built only on Apple platforms.
#import <Foundation/Foundation.h>
#import <UserNotifications/UserNotifications.h>

#include <QMetaObject>
#include <QPointer>

#include "Corvane/core/l10n.h"
#include "Corvane/platform/notifier.h"

using corvane::app::Notifier;

@interface CorvaneNotificationDelegate : NSObject <UNUserNotificationCenterDelegate>
@property(nonatomic, assign) Notifier* notifier;
@end

@implementation CorvaneNotificationDelegate
- (void)userNotificationCenter:(UNUserNotificationCenter*)center
       willPresentNotification:(UNNotification*)notification
         withCompletionHandler:(void (^)(UNNotificationPresentationOptions))completionHandler {
  completionHandler(UNNotificationPresentationOptionBanner | UNNotificationPresentationOptionList |
                    UNNotificationPresentationOptionSound);
}

- (void)userNotificationCenter:(UNUserNotificationCenter*)center
    didReceiveNotificationResponse:(UNNotificationResponse*)response
             withCompletionHandler:(void (^)(void))completionHandler {
  id value = response.notification.request.content.userInfo[@"alert_id"];
  if (![value isKindOfClass:[NSString class]]) {
    completionHandler();
    return;
  }
  std::string alertID = [(NSString*)value UTF8String];
  std::string action = [response.actionIdentifier UTF8String];
  bool isDefault = [response.actionIdentifier isEqualToString:UNNotificationDefaultActionIdentifier];
  QPointer<Notifier> target(self.notifier);
  void (^done)(void) = [completionHandler copy];
  dispatch_async(dispatch_get_main_queue(), ^{
    if (target) target->route(corvane::app::actionFor(action), alertID, isDefault);
    done();
  });
}
@end

namespace corvane::app {

namespace {
NSString* ns(const std::string& s) { return [NSString stringWithUTF8String:s.c_str()]; }
CorvaneNotificationDelegate* delegate() {
  static CorvaneNotificationDelegate* d = [[CorvaneNotificationDelegate alloc] init];
  return d;
}
}  // namespace

Notifier::Notifier(UserDefaults& defaults, QDBusConnection bus, QObject* parent)
    : QObject(parent), defaults_(defaults), bus_(std::move(bus)) {}

void Notifier::configure() {
  UNUserNotificationCenter* center = [UNUserNotificationCenter currentNotificationCenter];
  delegate().notifier = this;
  center.delegate = delegate();
  UNNotificationAction* approve = [UNNotificationAction actionWithIdentifier:ns(kApproveID)
                                                                       title:ns(L("C'est moi"))
                                                                     options:0];
  UNNotificationAction* watch = [UNNotificationAction actionWithIdentifier:ns(kWatchID)
                                                                     title:ns(L("Je ne sais pas"))
                                                                   options:0];
  UNNotificationAction* stop =
      [UNNotificationAction actionWithIdentifier:ns(kStopID)
                                           title:ns(L("Arrêter"))
                                         options:UNNotificationActionOptionDestructive];
  UNNotificationCategory* category =
      [UNNotificationCategory categoryWithIdentifier:ns(kCategoryID)
                                             actions:@[ approve, watch, stop ]
                                   intentIdentifiers:@[]
                                             options:UNNotificationCategoryOptionCustomDismissAction];
  [center setNotificationCategories:[NSSet setWithObject:category]];
}

void Notifier::post(const Alert& alert, const std::optional<std::string>& deviceName) {
  NotificationTexts t = notificationTexts(alert, deviceName, defaults_.boolean("expertMode"));
  UNMutableNotificationContent* c = [[UNMutableNotificationContent alloc] init];
  c.title = ns(t.title);
  c.body = ns(t.body);
  if (!t.subtitle.empty()) c.subtitle = ns(t.subtitle);
  c.categoryIdentifier = ns(kCategoryID);
  c.userInfo = @{@"alert_id" : ns(alert.id)};
  c.threadIdentifier = ns(alert.rule);
  c.sound = [UNNotificationSound defaultSound];
  bool alarm = alert.level == Level::alarm;
  c.interruptionLevel =
      alarm ? UNNotificationInterruptionLevelTimeSensitive : UNNotificationInterruptionLevelActive;
  c.relevanceScore = alarm ? 1.0 : 0.5;
  UNNotificationRequest* r = [UNNotificationRequest requestWithIdentifier:ns(alert.id)
                                                                  content:c
                                                                  trigger:nil];
  [[UNUserNotificationCenter currentNotificationCenter] addNotificationRequest:r
                                                         withCompletionHandler:^(NSError*){
                                                         }];
  byAlert_[alert.id] = 0;
}

void Notifier::remove(const std::set<std::string>& ids) {
  NSMutableArray* list = [NSMutableArray array];
  for (const auto& id : ids) {
    [list addObject:ns(id)];
    byAlert_.erase(id);
  }
  UNUserNotificationCenter* center = [UNUserNotificationCenter currentNotificationCenter];
  [center removeDeliveredNotificationsWithIdentifiers:list];
  [center removePendingNotificationRequestsWithIdentifiers:list];
}

void Notifier::currentState(std::function<void(NotificationState)> done) {
  [[UNUserNotificationCenter currentNotificationCenter]
      getNotificationSettingsWithCompletionHandler:^(UNNotificationSettings* s) {
        NotificationState st{static_cast<int>(s.authorizationStatus),
                             static_cast<int>(s.alertStyle)};
        dispatch_async(dispatch_get_main_queue(), ^{
          done(st);
        });
      }];
}

void Notifier::requestAuthorization(int options, std::function<void(bool)> done) {
  auto* shared = new std::function<void(bool)>(std::move(done));
  [[UNUserNotificationCenter currentNotificationCenter]
      requestAuthorizationWithOptions:static_cast<UNAuthorizationOptions>(options)
                    completionHandler:^(BOOL granted, NSError*) {
                      dispatch_async(dispatch_get_main_queue(), ^{
                        if (*shared) (*shared)(granted);
                        delete shared;
                      });
                    }];
}

void Notifier::actionInvoked(uint, const QString&) {}
void Notifier::notificationClosed(uint, uint) {}

}  // namespace corvane::app
