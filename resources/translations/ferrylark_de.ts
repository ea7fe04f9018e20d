<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="en">
<context>
    <name>CommonText</name>
    <message>
        <source>CommonText.Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>UIText</name>
    <message>
        <source>UIText.NoDeviceConnected</source>
        <translation>Kein Gerät verbunden</translation>
    </message>
</context>
</TS>
