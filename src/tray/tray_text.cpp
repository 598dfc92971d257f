#include "tray/tray_text.hpp"

#include <cstdio>

#include "core/config.hpp"

namespace vantiro {
namespace {

const trayText English = {
    .StatusFmt = "Vantiro · port %d",
    .CPUWaiting = "CPU Package: …",
    .CPUPackageFmt = "CPU Package: %.0f°C",
    .CPUUnavailable = "CPU Package: unavailable",
    .CPUNeedAdmin = "CPU Package: unavailable — tap Restart Qano sensors (admin)",
    .PairCodeSettings = "Pair code settings (current: %s)",
    .SetPairCode = "Set pair code (6 digits)",
    .SetPairCodeTip = "Choose the 6-digit code used by the phone app",
    .SetPairCodeSaved = "Set pair code — saved",
    .SetPairCodeFailed = "Set pair code — failed",
    .SetPairCodeInvalid = "Set pair code — invalid",
    .CopyPairCode = "Copy pair code",
    .CopyPairCodeCopied = "Copy pair code — copied!",
    .CopyPairCodeFailed = "Copy pair code — failed",
    .SetPort = "Qano Port Settings",
    .SetPortTip = "Change the HTTPS listen port (phone app must match)",
    .SetPortSaved = "Qano Port Settings — saved",
    .SetPortFailed = "Qano Port Settings — failed",
    .SetPortRestartHint = "Port updated. Use the same port in the phone app.",
    .SettingsMenu = "Settings",
    .Language = "Language",
    .Autostart = "Start with Windows",
    .AutostartTip = "On by default — launches at logon; click to turn off",
    .OpenConfig = "Open config folder",
    .OpenConfigTip = "Open Vantiro folder",
    .RestartSensors = "Restart Qano sensors (admin)",
    .RestartSensorsTip = "CPU Package may need elevation once",
    .PcIpSettings = "PC IP settings",
    .StabilizeIP = "Stabilize LAN IP…",
    .StabilizeIPTip = "Set a fixed LAN address so the phone keeps finding this PC",
    .RevertDHCP = "Revert LAN to DHCP",
    .RevertDHCPTip = "Undo stabilize — use automatic IP again",
    .Exit = "Exit (stop all running Qano processes)",
    .ExitTip = "Stop Vantiro and all related Qano processes",
    .PairPromptTitle = "Vantiro",
    .PairPromptBody = "Enter a 6-digit pair code. Use the same digits in the phone app Settings.",
    .CertFingerprint = "Certificate fingerprint (SHA-256):",
    .CertFingerprintTip = "Compare it with the fingerprint your browser shows before pairing",
    .PortPromptTitle = "Qano Port Settings",
    .PortPromptBody = "Enter listen port (1024–65535). Use the same port in the phone app.",
    .StabilizeTitle = "Stabilize LAN IP",
    .StabilizeBody = "Set a fixed address on %s?\n\nCurrent: %s\nSuggested: %s\nGateway: %s\n\nApprove UAC if asked. "
                     "If the modem DHCP pool overlaps, use Revert LAN to DHCP.",
    .StabilizeOK = "LAN IP stabilized",
    .StabilizeFail = "Stabilize failed",
    .RevertOK = "LAN IP back to DHCP",
    .RevertFail = "Revert DHCP failed",
    .TooltipPackageFmt = "Vantiro · Package %.0f°C · :%d",
    .TooltipUnavailable = "Vantiro · Package unavailable · :%d",
    .StatusDownFmt = "Vantiro · port %d unavailable — the phone cannot connect",
    .OpenDashboard = "Open dashboard",
    .OpenDashboardTip = "Open the dashboard in your web browser",
    .RunningNotice = "Vantiro is running: the pair code is in this menu",
};

const trayText Turkish = {
    .StatusFmt = "Vantiro · port %d",
    .CPUWaiting = "CPU Paket: …",
    .CPUPackageFmt = "CPU Paket: %.0f°C",
    .CPUUnavailable = "CPU Paket: yok",
    .CPUNeedAdmin = "CPU Paket: yok — Qano sensörleri yeniden başlat (yönetici)",
    .PairCodeSettings = "Eşleşme kodu ayarları (mevcut kod %s)",
    .SetPairCode = "Eşleşme kodunu ayarla (6 hane)",
    .SetPairCodeTip = "Telefon uygulamasının kullandığı 6 haneli kodu seçin",
    .SetPairCodeSaved = "Eşleşme kodunu ayarla — kaydedildi",
    .SetPairCodeFailed = "Eşleşme kodunu ayarla — başarısız",
    .SetPairCodeInvalid = "Eşleşme kodunu ayarla — geçersiz",
    .CopyPairCode = "Eşleşme kodunu kopyala",
    .CopyPairCodeCopied = "Eşleşme kodunu kopyala — kopyalandı!",
    .CopyPairCodeFailed = "Eşleşme kodunu kopyala — başarısız",
    .SetPort = "Qano Port Ayarları",
    .SetPortTip = "HTTPS dinleme portunu değiştir (telefon uygulaması aynı olmalı)",
    .SetPortSaved = "Qano Port Ayarları — kaydedildi",
    .SetPortFailed = "Qano Port Ayarları — başarısız",
    .SetPortRestartHint = "Port güncellendi. Telefon uygulamasında aynı portu kullanın.",
    .SettingsMenu = "Ayarlar",
    .Language = "Dil",
    .Autostart = "Windows ile başlat",
    .AutostartTip = "Varsayılan olarak açık — oturum açılınca başlar; kapatmak için tıklayın",
    .OpenConfig = "Yapılandırma klasörünü aç",
    .OpenConfigTip = "Vantiro klasörünü aç",
    .RestartSensors = "Qano sensörlerini yeniden başlat (yönetici)",
    .RestartSensorsTip = "CPU Paket bir kez yönetici izni isteyebilir",
    .PcIpSettings = "PC IP ayarları",
    .StabilizeIP = "LAN IP’yi sabitle…",
    .StabilizeIPTip = "Telefonun bu PC’yi bulmaya devam etmesi için sabit bir LAN adresi ayarla",
    .RevertDHCP = "LAN’ı DHCP’ye döndür",
    .RevertDHCPTip = "Sabitlemeyi geri al — yeniden otomatik IP kullan",
    .Exit = "Çıkış (Tüm çalışan Qano işlemlerini durdur)",
    .ExitTip = "Vantiro ve tüm çalışan Qano işlemlerini durdur",
    .PairPromptTitle = "Vantiro",
    .PairPromptBody = "6 haneli bir eşleşme kodu girin. Telefon uygulamasının Ayarlar bölümünde aynı rakamları kullanın.",
    .CertFingerprint = "Sertifika parmak izi (SHA-256):",
    .CertFingerprintTip = "Eşleştirmeden önce tarayıcınızın gösterdiği parmak iziyle karşılaştırın",
    .PortPromptTitle = "Qano Port Ayarları",
    .PortPromptBody = "Dinleme portunu girin (1024–65535). Telefon uygulamasında aynı portu kullanın.",
    .StabilizeTitle = "LAN IP’yi sabitle",
    .StabilizeBody = "%s üzerinde sabit adres ayarlansın mı?\n\nŞu an: %s\nÖneri: %s\nAğ geçidi: %s\n\nUAC sorulursa "
                     "onaylayın. Modem DHCP çakışırsa LAN’ı DHCP’ye döndür’ü kullanın.",
    .StabilizeOK = "LAN IP sabitlendi",
    .StabilizeFail = "Sabitleme başarısız",
    .RevertOK = "LAN IP yeniden DHCP’de",
    .RevertFail = "DHCP’ye dönüş başarısız",
    .TooltipPackageFmt = "Vantiro · Paket %.0f°C · :%d",
    .TooltipUnavailable = "Vantiro · Paket yok · :%d",
    .StatusDownFmt = "Vantiro · port %d kullanılamıyor — telefon bağlanamaz",
    .OpenDashboard = "Paneli aç",
    .OpenDashboardTip = "Paneli web tarayıcınızda açın",
    .RunningNotice = "Vantiro çalışıyor: eşleşme kodu bu menüde",
};

const trayText Spanish = {
    .StatusFmt = "Vantiro · puerto %d",
    .CPUWaiting = "CPU Package: …",
    .CPUPackageFmt = "CPU Package: %.0f°C",
    .CPUUnavailable = "CPU Package: no disponible",
    .CPUNeedAdmin = "CPU Package: no disponible — reinicie sensores Qano (admin)",
    .PairCodeSettings = "Ajustes del código (actual: %s)",
    .SetPairCode = "Establecer código (6 dígitos)",
    .SetPairCodeTip = "Elija el código de 6 dígitos que usa la app del teléfono",
    .SetPairCodeSaved = "Establecer código — guardado",
    .SetPairCodeFailed = "Establecer código — error",
    .SetPairCodeInvalid = "Establecer código — no válido",
    .CopyPairCode = "Copiar código",
    .CopyPairCodeCopied = "Copiar código — ¡copiado!",
    .CopyPairCodeFailed = "Copiar código — error",
    .SetPort = "Ajustes de puerto Qano",
    .SetPortTip = "Cambiar el puerto HTTPS de escucha (la app del teléfono debe coincidir)",
    .SetPortSaved = "Ajustes de puerto Qano — guardado",
    .SetPortFailed = "Ajustes de puerto Qano — error",
    .SetPortRestartHint = "Puerto actualizado. Use el mismo puerto en la app del teléfono.",
    .SettingsMenu = "Ajustes",
    .Language = "Idioma",
    .Autostart = "Iniciar con Windows",
    .AutostartTip = "Activado por defecto — se inicia al iniciar sesión; haga clic para desactivarlo",
    .OpenConfig = "Abrir carpeta de configuración",
    .OpenConfigTip = "Abrir la carpeta de Vantiro",
    .RestartSensors = "Reiniciar sensores Qano (admin)",
    .RestartSensorsTip = "CPU Package puede necesitar elevación una vez",
    .PcIpSettings = "Ajustes de IP del PC",
    .StabilizeIP = "Fijar IP de LAN…",
    .StabilizeIPTip = "Fijar una dirección LAN para que el teléfono siga encontrando este PC",
    .RevertDHCP = "Volver LAN a DHCP",
    .RevertDHCPTip = "Deshacer la fijación — volver a usar IP automática",
    .Exit = "Salir (detener todos los procesos Qano en ejecución)",
    .ExitTip = "Detener Vantiro y todos los procesos Qano",
    .PairPromptTitle = "Vantiro",
    .PairPromptBody = "Introduzca un código de 6 dígitos. Use los mismos dígitos en los Ajustes de la app del teléfono.",
    .CertFingerprint = "Huella del certificado (SHA-256):",
    .CertFingerprintTip = "Compárela con la huella que muestra su navegador antes de emparejar",
    .PortPromptTitle = "Ajustes de puerto Qano",
    .PortPromptBody = "Introduzca el puerto de escucha (1024–65535). Use el mismo puerto en la app del teléfono.",
    .StabilizeTitle = "Fijar IP de LAN",
    .StabilizeBody = "¿Fijar dirección en %s?\n\nActual: %s\nSugerida: %s\nPuerta de enlace: %s\n\nApruebe UAC si se "
                     "pide. Si el DHCP del módem solapa, use Volver LAN a DHCP.",
    .StabilizeOK = "IP de LAN fijada",
    .StabilizeFail = "Error al fijar la IP",
    .RevertOK = "IP de LAN de nuevo en DHCP",
    .RevertFail = "Error al volver a DHCP",
    .TooltipPackageFmt = "Vantiro · Package %.0f°C · :%d",
    .TooltipUnavailable = "Vantiro · Package no disponible · :%d",
    .StatusDownFmt = "Vantiro · puerto %d no disponible — el teléfono no puede conectarse",
    .OpenDashboard = "Abrir panel",
    .OpenDashboardTip = "Abrir el panel en su navegador web",
    .RunningNotice = "Vantiro está en ejecución: el código de emparejamiento está en este menú",
};

const trayText French = {
    .StatusFmt = "Vantiro · port %d",
    .CPUWaiting = "CPU Package : …",
    .CPUPackageFmt = "CPU Package : %.0f°C",
    .CPUUnavailable = "CPU Package : indisponible",
    .CPUNeedAdmin = "CPU Package : indisponible — redémarrer capteurs Qano (admin)",
    .PairCodeSettings = "Paramètres du code (actuel : %s)",
    .SetPairCode = "Définir le code (6 chiffres)",
    .SetPairCodeTip = "Choisissez le code à 6 chiffres utilisé par l’app du téléphone",
    .SetPairCodeSaved = "Définir le code — enregistré",
    .SetPairCodeFailed = "Définir le code — échec",
    .SetPairCodeInvalid = "Définir le code — invalide",
    .CopyPairCode = "Copier le code",
    .CopyPairCodeCopied = "Copier le code — copié !",
    .CopyPairCodeFailed = "Copier le code — échec",
    .SetPort = "Paramètres du port Qano",
    .SetPortTip = "Changer le port d’écoute HTTPS (l’app du téléphone doit correspondre)",
    .SetPortSaved = "Paramètres du port Qano — enregistré",
    .SetPortFailed = "Paramètres du port Qano — échec",
    .SetPortRestartHint = "Port mis à jour. Utilisez le même port dans l’app du téléphone.",
    .SettingsMenu = "Paramètres",
    .Language = "Langue",
    .Autostart = "Démarrer avec Windows",
    .AutostartTip = "Activé par défaut — démarre à l’ouverture de session ; cliquez pour désactiver",
    .OpenConfig = "Ouvrir le dossier de configuration",
    .OpenConfigTip = "Ouvrir le dossier Vantiro",
    .RestartSensors = "Redémarrer les capteurs Qano (admin)",
    .RestartSensorsTip = "CPU Package peut nécessiter une élévation une fois",
    .PcIpSettings = "Paramètres IP du PC",
    .StabilizeIP = "Fixer l’IP LAN…",
    .StabilizeIPTip = "Fixer une adresse LAN pour que le téléphone retrouve toujours ce PC",
    .RevertDHCP = "Remettre le LAN en DHCP",
    .RevertDHCPTip = "Annuler la fixation — revenir à l’IP automatique",
    .Exit = "Quitter (arrêter tous les processus Qano en cours)",
    .ExitTip = "Arrêter Vantiro et tous les processus Qano",
    .PairPromptTitle = "Vantiro",
    .PairPromptBody = "Saisissez un code à 6 chiffres. Utilisez les mêmes chiffres dans les Paramètres de l’app du téléphone.",
    .CertFingerprint = "Empreinte du certificat (SHA-256) :",
    .CertFingerprintTip = "Comparez-la avec l’empreinte affichée par votre navigateur avant l’appairage",
    .PortPromptTitle = "Paramètres du port Qano",
    .PortPromptBody = "Saisissez le port d’écoute (1024–65535). Utilisez le même port dans l’app du téléphone.",
    .StabilizeTitle = "Fixer l’IP LAN",
    .StabilizeBody = "Fixer une adresse sur %s ?\n\nActuel : %s\nSuggéré : %s\nPasserelle : %s\n\nApprouvez UAC si demandé.",
    .StabilizeOK = "IP LAN fixée",
    .StabilizeFail = "Échec de la fixation",
    .RevertOK = "IP LAN revenue en DHCP",
    .RevertFail = "Échec du retour en DHCP",
    .TooltipPackageFmt = "Vantiro · Package %.0f°C · :%d",
    .TooltipUnavailable = "Vantiro · Package indisponible · :%d",
    .StatusDownFmt = "Vantiro · port %d indisponible — le téléphone ne peut pas se connecter",
    .OpenDashboard = "Ouvrir le tableau de bord",
    .OpenDashboardTip = "Ouvrir le tableau de bord dans votre navigateur",
    .RunningNotice = "Vantiro est en cours d’exécution : le code d’appairage est dans ce menu",
};

const trayText Italian = {
    .StatusFmt = "Vantiro · porta %d",
    .CPUWaiting = "CPU Package: …",
    .CPUPackageFmt = "CPU Package: %.0f°C",
    .CPUUnavailable = "CPU Package: non disponibile",
    .CPUNeedAdmin = "CPU Package: non disponibile — riavvia sensori Qano (admin)",
    .PairCodeSettings = "Impostazioni codice (attuale: %s)",
    .SetPairCode = "Imposta codice (6 cifre)",
    .SetPairCodeTip = "Scegli il codice a 6 cifre usato dall’app del telefono",
    .SetPairCodeSaved = "Imposta codice — salvato",
    .SetPairCodeFailed = "Imposta codice — non riuscito",
    .SetPairCodeInvalid = "Imposta codice — non valido",
    .CopyPairCode = "Copia codice",
    .CopyPairCodeCopied = "Copia codice — copiato!",
    .CopyPairCodeFailed = "Copia codice — non riuscito",
    .SetPort = "Impostazioni porta Qano",
    .SetPortTip = "Cambia la porta HTTPS di ascolto (l’app del telefono deve corrispondere)",
    .SetPortSaved = "Impostazioni porta Qano — salvato",
    .SetPortFailed = "Impostazioni porta Qano — non riuscito",
    .SetPortRestartHint = "Porta aggiornata. Usa la stessa porta nell’app del telefono.",
    .SettingsMenu = "Impostazioni",
    .Language = "Lingua",
    .Autostart = "Avvia con Windows",
    .AutostartTip = "Attivo per impostazione predefinita — si avvia all’accesso; fai clic per disattivarlo",
    .OpenConfig = "Apri cartella di configurazione",
    .OpenConfigTip = "Apri la cartella di Vantiro",
    .RestartSensors = "Riavvia sensori Qano (admin)",
    .RestartSensorsTip = "CPU Package potrebbe richiedere una volta l’elevazione",
    .PcIpSettings = "Impostazioni IP del PC",
    .StabilizeIP = "Stabilizza IP LAN…",
    .StabilizeIPTip = "Imposta un indirizzo LAN fisso così il telefono continua a trovare questo PC",
    .RevertDHCP = "Riporta la LAN a DHCP",
    .RevertDHCPTip = "Annulla la stabilizzazione — usa di nuovo l’IP automatico",
    .Exit = "Esci (interrompi tutti i processi Qano in esecuzione)",
    .ExitTip = "Ferma Vantiro e tutti i processi Qano",
    .PairPromptTitle = "Vantiro",
    .PairPromptBody = "Inserisci un codice di 6 cifre. Usa le stesse cifre nelle Impostazioni dell’app del telefono.",
    .CertFingerprint = "Impronta del certificato (SHA-256):",
    .CertFingerprintTip = "Confrontala con l’impronta mostrata dal browser prima dell’abbinamento",
    .PortPromptTitle = "Impostazioni porta Qano",
    .PortPromptBody = "Inserisci la porta di ascolto (1024–65535). Usa la stessa porta nell’app del telefono.",
    .StabilizeTitle = "Stabilizza IP LAN",
    .StabilizeBody =
        "Impostare un indirizzo fisso su %s?\n\nAttuale: %s\nSuggerito: %s\nGateway: %s\n\nApprova UAC se richiesto.",
    .StabilizeOK = "IP LAN stabilizzato",
    .StabilizeFail = "Stabilizzazione non riuscita",
    .RevertOK = "IP LAN di nuovo in DHCP",
    .RevertFail = "Ripristino DHCP non riuscito",
    .TooltipPackageFmt = "Vantiro · Package %.0f°C · :%d",
    .TooltipUnavailable = "Vantiro · Package non disponibile · :%d",
    .StatusDownFmt = "Vantiro · porta %d non disponibile — il telefono non può connettersi",
    .OpenDashboard = "Apri dashboard",
    .OpenDashboardTip = "Apri la dashboard nel browser",
    .RunningNotice = "Vantiro è in esecuzione: il codice di abbinamento è in questo menu",
};

const trayText German = {
    .StatusFmt = "Vantiro · Port %d",
    .CPUWaiting = "CPU Package: …",
    .CPUPackageFmt = "CPU Package: %.0f°C",
    .CPUUnavailable = "CPU Package: nicht verfügbar",
    .CPUNeedAdmin = "CPU Package: nicht verfügbar — Qano-Sensoren neu starten (Admin)",
    .PairCodeSettings = "Pair-Code-Einstellungen (aktuell: %s)",
    .SetPairCode = "Pair-Code festlegen (6 Ziffern)",
    .SetPairCodeTip = "Den 6-stelligen Code wählen, den die Handy-App verwendet",
    .SetPairCodeSaved = "Pair-Code festlegen — gespeichert",
    .SetPairCodeFailed = "Pair-Code festlegen — fehlgeschlagen",
    .SetPairCodeInvalid = "Pair-Code festlegen — ungültig",
    .CopyPairCode = "Pair-Code kopieren",
    .CopyPairCodeCopied = "Pair-Code kopieren — kopiert!",
    .CopyPairCodeFailed = "Pair-Code kopieren — fehlgeschlagen",
    .SetPort = "Qano-Port-Einstellungen",
    .SetPortTip = "HTTPS-Port ändern (die Handy-App muss übereinstimmen)",
    .SetPortSaved = "Qano-Port-Einstellungen — gespeichert",
    .SetPortFailed = "Qano-Port-Einstellungen — fehlgeschlagen",
    .SetPortRestartHint = "Port aktualisiert. Denselben Port in der Handy-App verwenden.",
    .SettingsMenu = "Einstellungen",
    .Language = "Sprache",
    .Autostart = "Mit Windows starten",
    .AutostartTip = "Standardmäßig an — startet bei der Anmeldung; zum Ausschalten klicken",
    .OpenConfig = "Konfigurationsordner öffnen",
    .OpenConfigTip = "Vantiro-Ordner öffnen",
    .RestartSensors = "Qano-Sensoren neu starten (Admin)",
    .RestartSensorsTip = "CPU Package braucht eventuell einmal Administratorrechte",
    .PcIpSettings = "PC-IP-Einstellungen",
    .StabilizeIP = "LAN-IP festlegen…",
    .StabilizeIPTip = "Eine feste LAN-Adresse setzen, damit das Handy diesen PC weiter findet",
    .RevertDHCP = "LAN auf DHCP zurücksetzen",
    .RevertDHCPTip = "Festlegen rückgängig machen — wieder automatische IP verwenden",
    .Exit = "Beenden (alle laufenden Qano-Prozesse stoppen)",
    .ExitTip = "Vantiro und alle laufenden Qano-Prozesse stoppen",
    .PairPromptTitle = "Vantiro",
    .PairPromptBody = "6-stelligen Pair-Code eingeben. Dieselben Ziffern in den Einstellungen der Handy-App verwenden.",
    .CertFingerprint = "Zertifikat-Fingerabdruck (SHA-256):",
    .CertFingerprintTip = "Vor dem Koppeln mit dem Fingerabdruck vergleichen, den der Browser zeigt",
    .PortPromptTitle = "Qano-Port-Einstellungen",
    .PortPromptBody = "Port eingeben (1024–65535). Denselben Port in der Handy-App verwenden.",
    .StabilizeTitle = "LAN-IP festlegen",
    .StabilizeBody = "Feste Adresse auf %s setzen?\n\nAktuell: %s\nVorschlag: %s\nGateway: %s\n\nUAC ggf. bestätigen.",
    .StabilizeOK = "LAN-IP festgelegt",
    .StabilizeFail = "Festlegen fehlgeschlagen",
    .RevertOK = "LAN-IP wieder per DHCP",
    .RevertFail = "Zurücksetzen auf DHCP fehlgeschlagen",
    .TooltipPackageFmt = "Vantiro · Package %.0f°C · :%d",
    .TooltipUnavailable = "Vantiro · Package nicht verfügbar · :%d",
    .StatusDownFmt = "Vantiro · Port %d nicht verfügbar — das Handy kann sich nicht verbinden",
    .OpenDashboard = "Dashboard öffnen",
    .OpenDashboardTip = "Das Dashboard im Webbrowser öffnen",
    .RunningNotice = "Vantiro läuft: Der Pair-Code steht in diesem Menü",
};

const trayText Portuguese = {
    .StatusFmt = "Vantiro · porta %d",
    .CPUWaiting = "CPU Package: …",
    .CPUPackageFmt = "CPU Package: %.0f°C",
    .CPUUnavailable = "CPU Package: indisponível",
    .CPUNeedAdmin = "CPU Package: indisponível — reinicie sensores Qano (admin)",
    .PairCodeSettings = "Configurações do código (atual: %s)",
    .SetPairCode = "Definir código (6 dígitos)",
    .SetPairCodeTip = "Escolha o código de 6 dígitos usado pelo app do celular",
    .SetPairCodeSaved = "Definir código — salvo",
    .SetPairCodeFailed = "Definir código — falhou",
    .SetPairCodeInvalid = "Definir código — inválido",
    .CopyPairCode = "Copiar código",
    .CopyPairCodeCopied = "Copiar código — copiado!",
    .CopyPairCodeFailed = "Copiar código — falhou",
    .SetPort = "Configurações de porta Qano",
    .SetPortTip = "Alterar a porta HTTPS de escuta (o app do celular deve usar a mesma)",
    .SetPortSaved = "Configurações de porta Qano — salvo",
    .SetPortFailed = "Configurações de porta Qano — falhou",
    .SetPortRestartHint = "Porta atualizada. Use a mesma porta no app do celular.",
    .SettingsMenu = "Configurações",
    .Language = "Idioma",
    .Autostart = "Iniciar com o Windows",
    .AutostartTip = "Ligado por padrão — inicia ao entrar na sessão; clique para desligar",
    .OpenConfig = "Abrir pasta de configuração",
    .OpenConfigTip = "Abrir a pasta do Vantiro",
    .RestartSensors = "Reiniciar sensores Qano (admin)",
    .RestartSensorsTip = "CPU Package pode precisar de elevação uma vez",
    .PcIpSettings = "Configurações de IP do PC",
    .StabilizeIP = "Fixar IP da LAN…",
    .StabilizeIPTip = "Definir um endereço LAN fixo para o celular continuar encontrando este PC",
    .RevertDHCP = "Voltar LAN para DHCP",
    .RevertDHCPTip = "Desfazer a fixação — usar IP automático novamente",
    .Exit = "Sair (parar todos os processos Qano em execução)",
    .ExitTip = "Parar Vantiro e todos os processos Qano",
    .PairPromptTitle = "Vantiro",
    .PairPromptBody = "Digite um código de 6 dígitos. Use os mesmos dígitos nas Configurações do app do celular.",
    .CertFingerprint = "Impressão digital do certificado (SHA-256):",
    .CertFingerprintTip = "Compare com a impressão digital que o navegador mostra antes de parear",
    .PortPromptTitle = "Configurações de porta Qano",
    .PortPromptBody = "Digite a porta de escuta (1024–65535). Use a mesma porta no app do celular.",
    .StabilizeTitle = "Fixar IP da LAN",
    .StabilizeBody = "Definir endereço fixo em %s?\n\nAtual: %s\nSugerido: %s\nGateway: %s\n\nAprove o UAC se pedido.",
    .StabilizeOK = "IP da LAN fixado",
    .StabilizeFail = "Falha ao fixar o IP",
    .RevertOK = "IP da LAN de volta ao DHCP",
    .RevertFail = "Falha ao voltar ao DHCP",
    .TooltipPackageFmt = "Vantiro · Package %.0f°C · :%d",
    .TooltipUnavailable = "Vantiro · Package indisponível · :%d",
    .StatusDownFmt = "Vantiro · porta %d indisponível — o celular não consegue conectar",
    .OpenDashboard = "Abrir painel",
    .OpenDashboardTip = "Abrir o painel no navegador",
    .RunningNotice = "O Vantiro está em execução: o código de pareamento está neste menu",
};

// Each language's catalog, in the order of UILanguages.
const std::array<const trayText*, UILanguages.size()> Catalogs = {&English, &Turkish, &Spanish, &French,
                                                                  &Italian, &German,  &Portuguese};

// Gives plain digits without grouping, so 5000 becomes "5000" and not "5,000". The format
// functions pass the result on as a string_view, which holds because the temporary lives until the
// end of the full expression that calls fillPlaceholders.
std::string formatInt(std::int64_t V) { return std::to_string(V); }

}  // namespace

// The result is a copy, so a caller can keep it or hand it to another thread after the language
// has changed. Menu items already built from an earlier copy do not follow and have to be
// retitled.
trayText trayStrings(const std::string& Lang) {
  // The setting is compared in its normalised form, never as it was passed in, so the codes in
  // UILanguages must be spelled the way normalizeUILang returns them.
  const std::string Code = normalizeUILang(Lang);
  // The index found in UILanguages is used directly in Catalogs. That array takes its length from
  // UILanguages, so one catalog too many does not compile, but a language added without a catalog
  // leaves a null pointer at the end, which this loop would dereference.
  for (std::size_t I = 0; I < UILanguages.size(); ++I)
    if (Code == UILanguages[I].Code) return *Catalogs[I];
  // A code that matches no entry gets the first catalog, English, so the caller has texts to show
  // in any case.
  return *Catalogs.front();
}

std::span<const TrayTextField> trayTextFields() {
#define VT_FIELD(F) TrayTextField{#F, &trayText::F}
  static constexpr TrayTextField Fields[] = {
      VT_FIELD(StatusFmt),           VT_FIELD(CPUWaiting),          VT_FIELD(CPUPackageFmt),
      VT_FIELD(CPUUnavailable),      VT_FIELD(CPUNeedAdmin),        VT_FIELD(PairCodeSettings),
      VT_FIELD(SetPairCode),         VT_FIELD(SetPairCodeTip),      VT_FIELD(SetPairCodeSaved),
      VT_FIELD(SetPairCodeFailed),   VT_FIELD(SetPairCodeInvalid),  VT_FIELD(CopyPairCode),
      VT_FIELD(CopyPairCodeCopied),  VT_FIELD(CopyPairCodeFailed),  VT_FIELD(SetPort),
      VT_FIELD(SetPortTip),          VT_FIELD(SetPortSaved),        VT_FIELD(SetPortFailed),
      VT_FIELD(SetPortRestartHint),  VT_FIELD(SettingsMenu),        VT_FIELD(Language),
      VT_FIELD(Autostart),           VT_FIELD(AutostartTip),        VT_FIELD(OpenConfig),
      VT_FIELD(OpenConfigTip),       VT_FIELD(RestartSensors),      VT_FIELD(RestartSensorsTip),
      VT_FIELD(PcIpSettings),        VT_FIELD(StabilizeIP),         VT_FIELD(StabilizeIPTip),
      VT_FIELD(RevertDHCP),          VT_FIELD(RevertDHCPTip),       VT_FIELD(Exit),
      VT_FIELD(ExitTip),             VT_FIELD(PairPromptTitle),     VT_FIELD(PairPromptBody),
      VT_FIELD(CertFingerprint),     VT_FIELD(CertFingerprintTip),  VT_FIELD(PortPromptTitle),
      VT_FIELD(PortPromptBody),      VT_FIELD(StabilizeTitle),      VT_FIELD(StabilizeBody),
      VT_FIELD(StabilizeOK),         VT_FIELD(StabilizeFail),       VT_FIELD(RevertOK),
      VT_FIELD(RevertFail),          VT_FIELD(TooltipPackageFmt),   VT_FIELD(TooltipUnavailable),
      VT_FIELD(StatusDownFmt),       VT_FIELD(OpenDashboard),       VT_FIELD(OpenDashboardTip),
      VT_FIELD(RunningNotice),
  };
#undef VT_FIELD
  static_assert(sizeof(trayText) == std::size(Fields) * sizeof(std::string), "a field of trayText is not listed");
  return Fields;
}

// Copies Fmt and replaces each %d, %s or %.0f with the next value, from left to right. The kinds
// are not told apart: each takes its text as it is, so rounding and number formatting happen
// before the call. For "Package %.0f°C · :%d" with "54" and "5000" the result is "Package 54°C ·
// :5000". Inserted values are not scanned again, so a "%d" inside an adapter name stays as it is.
std::string fillPlaceholders(std::string_view Fmt, std::initializer_list<std::string_view> Values) {
  std::string Out;
  // Only a guess to save reallocations; longer values simply make the string grow.
  Out.reserve(Fmt.size() + 16);
  auto Next = Values.begin();
  for (std::size_t I = 0; I < Fmt.size(); ++I) {
    if (Fmt[I] != '%') {
      Out += Fmt[I];
      continue;
    }
    // For a '%' at the very end this is substr(size), which is allowed and gives an empty view; no
    // mark matches then and the '%' is copied.
    std::string_view Rest = Fmt.substr(I + 1);
    std::size_t Len = 0;
    if (Rest.starts_with("%")) {
      Out += '%';
      I += 1;
      continue;
    }
    // Len counts the characters after the '%'. Other printf forms such as "%5d" or "%.1f" are not
    // recognised, so a catalog that needs one has to have it added here.
    if (Rest.starts_with("d") || Rest.starts_with("s")) Len = 1;
    else if (Rest.starts_with(".0f")) Len = 3;
    // An unknown mark is kept: just the '%' is written, and the characters after it are copied as
    // plain text on the next turns, so "50%x" comes out unchanged.
    if (Len == 0) {
      Out += '%';
      continue;
    }
    // With too few values the mark disappears from the text without an error, and surplus values
    // are ignored. A translation with a missing or extra mark therefore shows up only in the
    // finished string.
    if (Next != Values.end()) Out += *Next++;
    I += Len;
  }
  return Out;
}

// Rounds to a whole number instead of cutting off, so 54.6 gives "55". A value just below zero,
// such as -0.4, keeps its sign and gives "-0".
std::string formatWholeDegrees(double Celsius) {
  // Far more than a temperature needs. snprintf never writes past the buffer and ends it with a
  // zero, so an absurdly large value would be cut short, not overrun it.
  char Buf[64];
  std::snprintf(Buf, sizeof Buf, "%.0f", Celsius);
  return Buf;
}

// Port 5000 gives "Vantiro · port 5000" in English. The number is not range-checked here.
std::string formatStatus(const trayText& T, std::int64_t Port) { return fillPlaceholders(T.StatusFmt, {formatInt(Port)}); }

std::string formatStatusDown(const trayText& T, std::int64_t Port) {
  return fillPlaceholders(T.StatusDownFmt, {formatInt(Port)});
}

// Expects a real reading. The cases without one have texts of their own, CPUWaiting,
// CPUUnavailable and CPUNeedAdmin, which contain no mark and are used unformatted.
std::string formatCPUPackage(const trayText& T, double Celsius) {
  return fillPlaceholders(T.CPUPackageFmt, {formatWholeDegrees(Celsius)});
}

// The code is text, not a number, so leading zeros survive: "004217" is shown in full. It is not
// validated here, so the caller must already have replaced an invalid code with the dash.
std::string formatPairCodeSettings(const trayText& T, const std::string& CodeOrDash) {
  return fillPlaceholders(T.PairCodeSettings, {CodeOrDash});
}

// The four parameters are all strings, so the compiler cannot catch a mix-up.
std::string formatStabilizeBody(const trayText& T, const std::string& Adapter, const std::string& Current,
                                const std::string& Suggested, const std::string& Gateway) {
  // This order is the contract with the catalogs: the first %s is the adapter, then come the
  // current address, the suggestion and the gateway. Changing it here means changing StabilizeBody
  // in every language.
  return fillPlaceholders(T.StabilizeBody, {Adapter, Current, Suggested, Gateway});
}

// Splits a long colon-separated fingerprint into two rows of similar width. A SHA-256 value has 32
// pairs, which makes 95 characters: 32 times 3, less the missing last colon. The format itself is
// not checked; the cut depends on length alone.
std::array<std::string, 2> fingerprintLines(const std::string& Fingerprint) {
  // 16 pairs a line: "AB:" is three characters, the last pair has no colon.
  constexpr std::size_t Half = 16 * 3;
  // Both rows get a dash, so neither is blank when there is no fingerprint.
  if (Fingerprint.empty()) return {"—", "—"};
  // Up to 16 pairs fit on the first row. The second is then an empty string, not a dash, which
  // tells this case from a missing fingerprint.
  if (Fingerprint.size() <= Half) return {Fingerprint, ""};
  // Half is 48, so the first row takes characters 0 to 46, which is 16 pairs, and the second
  // starts at 48. The colon at 47 is dropped, as it would dangle at the end of the row. For 95
  // characters both rows are 47 long.
  return {Fingerprint.substr(0, Half - 1), Fingerprint.substr(Half)};
}

std::string formatPairPromptBody(const trayText& T, const std::string& Fingerprint) {
  // Returns early because fingerprintLines would supply dashes, and the dialog would then ask the
  // user to compare a fingerprint that is not there.
  if (Fingerprint.empty()) return T.PairPromptBody;
  const auto Lines = fingerprintLines(Fingerprint);
  // The parts are a blank line, the heading, the two rows and the advice to compare. A fingerprint
  // short enough for one row leaves the second line blank.
  return T.PairPromptBody + "\n\n" + T.CertFingerprint + "\n" + Lines[0] + "\n" + Lines[1] + "\n" +
         T.CertFingerprintTip;
}

// Temperature comes first and port second, as in TooltipPackageFmt of every catalog. In English,
// 54.6 degrees and port 5000 give "Vantiro · Package 55°C · :5000".
std::string formatTooltipPackage(const trayText& T, double Celsius, std::int64_t Port) {
  return fillPlaceholders(T.TooltipPackageFmt, {formatWholeDegrees(Celsius), formatInt(Port)});
}

// Takes the port alone, since TooltipUnavailable has no mark for a temperature; passing one as
// well would put it where the port belongs.
std::string formatTooltipUnavailable(const trayText& T, std::int64_t Port) {
  return fillPlaceholders(T.TooltipUnavailable, {formatInt(Port)});
}

}  // namespace vantiro
