// The two built-in catalogs, as the documents the program carries.
#include "internal/collect/lists/lists.h"

namespace corvane::collect::lists {

const std::string_view kToolsDocument = R"yaml(tools:
  - id: anydesk
    name: AnyDesk
    bundle_ids: [com.philandro.anydesk]
    launchd_labels: [com.philandro.anydesk.*]
    processes: [AnyDesk]
    paths: [/Applications/AnyDesk.app]
    ports: [7070]
  - id: teamviewer
    name: TeamViewer
    bundle_ids: [com.teamviewer.TeamViewer, com.teamviewer.TeamViewerHost, com.teamviewer.TeamViewerQS]
    launchd_labels: [com.teamviewer.*]
    processes: [TeamViewer, TeamViewer_Service, TeamViewer_Desktop, TeamViewerHost]
    paths: [/Applications/TeamViewer.app, /Applications/TeamViewerHost.app, "/Applications/TeamViewer QuickSupport.app"]
    ports: [5938]
  - id: rustdesk
    name: RustDesk
    bundle_ids: [com.carriez.rustdesk, com.carriez.RustDesk]
    launchd_labels: [com.carriez.RustDesk_service, com.carriez.RustDesk_server, com.carriez.*]
    processes: [RustDesk, rustdesk]
    paths: [/Applications/RustDesk.app]
    ports: [21118, 21119]
  - id: splashtop
    name: Splashtop Streamer
    bundle_ids: [com.splashtop.Splashtop-Streamer, com.splashtop.SOS, com.splashtop.Splashtop-Business]
    launchd_labels: [com.splashtop.*]
    processes: [Splashtop Streamer, SRStreamer, SRServiceManager, SRFeature, SplashtopSOS]
    session_processes: [SRStreamer]
    paths: ["/Applications/Splashtop Streamer.app", "/Applications/Splashtop SOS.app"]
    ports: [6783, 6784]
  - id: chrome_remote_desktop
    name: Chrome Remote Desktop
    bundle_ids: [com.google.chromeremotedesktop.me2me-host, com.google.chrome.remote_desktop]
    launchd_labels: [org.chromium.chromoting, org.chromium.chromoting.*]
    processes: [remoting_me2me_host, ChromeRemoteDesktopHost, remoting_native_messaging_host]
    session_processes: [remoting_desktop]
    paths: [/Library/PrivilegedHelperTools/ChromeRemoteDesktopHost.app, "/Applications/Chrome Remote Desktop Host Uninstaller.app"]
  - id: anyviewer
    name: AnyViewer
    bundle_ids: [com.aomei.anyviewer, com.aomei.AnyViewer]
    launchd_labels: [com.aomei.*]
    processes: [AnyViewer, RCService]
    paths: [/Applications/AnyViewer.app]
  - id: parsec
    name: Parsec
    bundle_ids: [tv.parsec.www]
    launchd_labels: [tv.parsec.*]
    processes: [Parsec]
    paths: [/Applications/Parsec.app]
    udp_ports: [8000, 8001, 8002, 8003, 8004, 8005, 8006, 8007, 8008, 8009, 8010]
  - id: screenconnect
    name: ScreenConnect (ConnectWise Control)
    bundle_ids: [com.screenconnect.*, com.connectwise.*]
    launchd_labels: [screenconnect-*, connectwisecontrol-*, com.screenconnect.*]
    processes: [ScreenConnect, ScreenConnect.ClientService, ConnectWiseControl.ClientService]
    paths: [/opt/screenconnect-*, /opt/connectwisecontrol-*, /Applications/ScreenConnect*.app, /Applications/ConnectWiseControl*.app]
  - id: ninjaone
    name: NinjaOne
    bundle_ids: [com.ninjarmm.*]
    launchd_labels: [com.ninjarmm.*, com.ninjaone.*]
    processes: [NinjaRMMAgent, ninjarmm-macagent, ninjarmm-agent]
    paths: [/Applications/NinjaRMMAgent, /Applications/NinjaRMMAgent.app]
  - id: atera
    name: Atera
    bundle_ids: [com.atera.*]
    launchd_labels: [com.atera.*]
    processes: [AteraAgent, atera_agent]
    paths: [/Library/Application Support/com.atera.ateraagent, /Applications/AteraAgent.app]
  - id: realvnc
    name: RealVNC Server
    bundle_ids: [com.realvnc.vncserver, com.realvnc.VNCServer]
    launchd_labels: [com.realvnc.*]
    processes: [vncserver, vncagent, vncserverui, RealVNC Server]
    paths: [/Library/vnc, /Applications/RealVNC/VNC Server.app]
    ports: [5900]
  - id: vnc_other
    name: VNC server
    processes: [x11vnc, Xvnc, tigervncserver, vino-server, OSXvnc-server]
    ports: [5900, 5901]
  - id: logmein
    name: LogMeIn / GoTo
    bundle_ids: [com.logmein.*, com.goto.*]
    launchd_labels: [com.logmein.*, com.goto.*]
    processes: [LogMeIn, LogMeInGUI, GoTo Resolve, GoToAssist]
    paths: [/Library/Application Support/LogMeIn, /Applications/LogMeIn Client.app, /Applications/GoTo Resolve*.app]
  - id: zoho_assist
    name: Zoho Assist
    bundle_ids: [com.zoho.assist.*]
    launchd_labels: [com.zoho.assist.*, com.zohoassist.*]
    processes: [ZohoAssist, ZA_Agent, ZohoURS]
    paths: [/Applications/ZohoAssist.app, /Library/ZohoAssist]
  - id: meshcentral
    name: MeshCentral agent
    launchd_labels: [meshagent, meshagent.*]
    processes: [meshagent]
    paths: [/usr/local/mesh_services/meshagent]
)yaml";

const std::string_view kAgentsDocument = R"yaml(agents:
  - id: fleet_orbit
    name: Fleet (orbit)
    launchd_labels: [com.fleetdm.orbit]
    processes: [orbit, fleet-desktop]
    paths: [/opt/orbit, /Applications/Fleet Desktop.app]
  - id: osquery
    name: osquery
    launchd_labels: [io.osquery.agent, com.facebook.osqueryd]
    processes: [osqueryd]
    paths: [/opt/osquery, /usr/local/bin/osqueryd, /var/osquery]
  - id: jamf
    name: Jamf Pro
    launchd_labels: [com.jamf.*, com.jamfsoftware.*]
    processes: [jamf, JamfDaemon, JamfAgent, Jamf Connect]
    paths: [/usr/local/jamf/bin/jamf, /Library/Application Support/JAMF, /Library/Application Support/JamfProtect]
  - id: kandji
    name: Kandji
    launchd_labels: [io.kandji.*]
    processes: [kandji-daemon, Kandji Agent, kandji-library-manager]
    paths: [/Library/Kandji, /Applications/Kandji Self Service.app]
  - id: mosyle
    name: Mosyle
    launchd_labels: [com.mosyle.*]
    processes: [MosyleMDM, Mosyle, mosyle-daemon]
    paths: [/Library/Application Support/Mosyle, /Applications/Self-Service.app/Contents/Resources/mosyle]
  - id: intune
    name: Microsoft Intune
    launchd_labels: [com.microsoft.intune.*]
    processes: [IntuneMdmDaemon, IntuneMdmAgent, Microsoft Intune Agent]
    paths: [/Library/Intune, /Library/Application Support/Microsoft/Intune, /Applications/Company Portal.app]
  - id: workspace_one
    name: Workspace ONE (AirWatch)
    launchd_labels: [com.airwatch.*, com.vmware.hub.*, com.omnissa.*]
    processes: [Workspace ONE Intelligent Hub, hubd, IntelligentHubAgent]
    paths: [/Applications/Workspace ONE Intelligent Hub.app, /Library/Application Support/AirWatch]
  - id: addigy
    name: Addigy
    launchd_labels: [com.addigy.*]
    processes: [go-agent, lan-cache, auditor]
    paths: [/Library/Addigy]
  - id: hexnode
    name: Hexnode
    launchd_labels: [com.hexnode.*]
    processes: [HexnodeAgent]
    paths: [/Library/Application Support/Hexnode]
  - id: manageengine
    name: ManageEngine Endpoint Central
    launchd_labels: [com.manageengine.*, com.zohocorp.*]
    processes: [dcagentservice, DesktopCentral]
    paths: [/Library/ManageEngine]
  - id: munki
    name: Munki
    launchd_labels: [com.googlecode.munki.*]
    processes: [managedsoftwareupdate]
    paths: [/usr/local/munki]
  - id: puppet
    name: Puppet agent
    launchd_labels: [com.puppetlabs.*]
    processes: [puppet]
    paths: [/opt/puppetlabs]
  - id: chef
    name: Chef client
    launchd_labels: [com.chef.*]
    processes: [chef-client]
    paths: [/opt/chef]
  - id: salt
    name: Salt minion
    launchd_labels: [com.saltstack.*]
    processes: [salt-minion]
    paths: [/opt/salt]
)yaml";

}  // namespace corvane::collect::lists
